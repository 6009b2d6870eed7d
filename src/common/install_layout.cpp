/*
 * Turns the launcher's own module path into the fixed paths of the package and keeps them in
 * globals. build_layout has to succeed before open_package_folder is called, since that one works
 * from g_root; the two existence tests take any path and need no layout.
 */
#include "common/install_layout.h"

#include <cwchar>

#include "common/bounded_format.h"

wchar_t g_root[PATH_UNITS];
wchar_t g_game[PATH_UNITS];
wchar_t g_exe[PATH_UNITS];
wchar_t g_setup[PATH_UNITS];
wchar_t g_python[PATH_UNITS];
wchar_t g_script[PATH_UNITS];
wchar_t g_removing[PATH_UNITS];

bool build_layout(const wchar_t* module_path, DWORD length)
{
    // GetModuleFileNameW returns the buffer's size when it cuts a path, so a length of 2048 means
    // a cut one and 2047 is the longest accepted.
    if (length == 0 || length >= PATH_UNITS)
        return false;
    wcsncpy(g_root, module_path, PATH_UNITS - 1);
    g_root[PATH_UNITS - 1] = L'\0';
    // "X:\Pkg\run.exe" leaves "X:\Pkg", and "X:\run.exe" leaves "X:".
    wchar_t* last = wcsrchr(g_root, L'\\');
    if (!last)
        return false;
    *last = L'\0';
    // The order matters: g_exe is built from g_game, and g_python and g_script from g_setup.
    format_text(g_game, PATH_UNITS, L"%ls\\game", g_root);
    format_text(g_exe, PATH_UNITS, L"%ls\\Kestrune Zorizu.exe", g_game);
    format_text(g_setup, PATH_UNITS, L"%ls\\%ls", g_root, SETUP_NAME);
    format_text(g_python, PATH_UNITS, L"%ls\\%ls", g_setup, PYTHON_IN_SETUP);
    format_text(g_script, PATH_UNITS, L"%ls\\%ls", g_setup, SCRIPT_IN_SETUP);
    format_text(g_removing, PATH_UNITS, L"%ls\\%ls", g_root, REMOVING_NAME);
    return true;
}

HANDLE open_package_folder()
{
    wchar_t folder[PATH_UNITS + 1];
    format_text(folder, PATH_UNITS + 1, L"%ls\\", g_root);
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    return CreateFileW(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool path_exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool folder_exists(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would report a missing
    // path as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
