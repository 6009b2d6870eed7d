/*
 * Joins a root folder with a file name, opens that file and lets version_stamp's parser fill the
 * caller's buffer.
 */
#include "startup/version_files.h"

#include <cstdio>

#include "common/bounded_format.h"
#include "common/install_layout.h"

void installed_version(char stamp[VERSION_STAMP_SIZE])
{
    // Emptied first, since the return after a failed open leaves stamp as it is here.
    stamp[0] = '\0';
    wchar_t path[PATH_UNITS];
    format_text(path, PATH_UNITS, L"%ls\\port_version.txt", g_game);
    FILE* file = _wfopen(path, L"rb");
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
    FILE* file = _wfopen(path, L"rb");
    if (!file)
        return;
    read_setup_stamp(file, stamp);
    fclose(file);
}
