#include "startup/version_files.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "common/bounded_format.h"
#include "common/install_layout.h"

// The file at path for reading, sharing everything: a start that reads a
// stamp never holds up another start's rename of the setup folder, or its
// removal of the version header. Null when it cannot be opened.
static FILE* open_shared(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(file);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "rb");
    if (!stream)
        _close(descriptor);  // and the handle with it
    return stream;
}

void installed_version(char stamp[VERSION_STAMP_SIZE])
{
    stamp[0] = '\0';
    wchar_t path[PATH_UNITS];
    format_text(path, PATH_UNITS, L"%ls\\port_version.txt", g_game);
    FILE* file = open_shared(path);
    if (!file)
        return;
    read_installed_stamp(file, stamp);
    fclose(file);
}

void setup_version(char stamp[VERSION_STAMP_SIZE])
{
    stamp[0] = '\0';
    wchar_t path[PATH_UNITS];
    format_text(path, PATH_UNITS, L"%ls\\%ls", g_setup, HEADER_IN_SETUP);
    FILE* file = open_shared(path);
    if (!file)
        return;
    read_setup_stamp(file, stamp);
    fclose(file);
}
