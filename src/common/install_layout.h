// The install layout: fixed paths relative to the launcher's own folder, built
// once at start on the main thread and only read afterwards (by any thread).
#pragma once

#include <windows.h>

// Every layout path holds at most 2047 units and its terminator.
constexpr int PATH_UNITS = 2048;

// Names in the package folder and in the setup folder.
constexpr wchar_t SETUP_NAME[] = L"setup";
// The setup folder is renamed to this before its removal, so that an
// interrupted removal leaves a folder that the next start recognises and
// finishes.
constexpr wchar_t REMOVING_NAME[] = L"setup.removing";
constexpr wchar_t PYTHON_IN_SETUP[] = L"python\\python.exe";
constexpr wchar_t SCRIPT_IN_SETUP[] = L"tools\\setup.py";
constexpr wchar_t HEADER_IN_SETUP[] = L"runtime\\src\\game_info.h";

extern wchar_t g_root[PATH_UNITS];    // folder of the launcher, no trailing backslash
extern wchar_t g_game[PATH_UNITS];    // game folder
extern wchar_t g_exe[PATH_UNITS];     // game executable
extern wchar_t g_setup[PATH_UNITS];   // setup package folder
extern wchar_t g_python[PATH_UNITS];  // setup package's interpreter
extern wchar_t g_script[PATH_UNITS];  // setup script
extern wchar_t g_removing[PATH_UNITS];  // a setup folder whose removal was interrupted

// Builds the layout from the launcher's module path and the length that
// GetModuleFileNameW returned. False when that path is unusable: empty, cut to
// the buffer, or without any backslash.
bool build_layout(const wchar_t* module_path, DWORD length);

// Opens the package folder (g_root) itself: the one place it is opened, so
// that its lock, the rename of the setup folder and the removal's checks all
// see the same folder. At a drive's root it is opened as "X:\", never "X:",
// which would be the drive's current folder. Every sharing, so nothing else
// is held up by it; it can be listed. INVALID_HANDLE_VALUE when it cannot be.
HANDLE open_package_folder();

// True when GetFileAttributesW finds anything of that name, a folder included;
// every failure of the query counts as missing.
bool path_exists(const wchar_t* path);
// True when GetFileAttributesW finds a folder of that name.
bool folder_exists(const wchar_t* path);
