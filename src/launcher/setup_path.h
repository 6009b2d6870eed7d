// The setup path: taken when the start-up decision chose to run the setup.
#pragma once

#include <windows.h>

// Takes the single-instance lock, has the disc image chosen and runs setup
// attempts until one ends the path. game_present chooses the update wording.
// package: the package folder (open_package_folder); package_lock: its lock,
// already held by the caller (or null), let go of when the setup is complete.
// Returns the process's exit code. Main thread.
int run_setup_path(bool game_present, HINSTANCE instance, HANDLE package, HANDLE package_lock);
