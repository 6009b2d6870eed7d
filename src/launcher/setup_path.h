// The setup path: taken when the start-up decision chose to run the setup.
#pragma once

#include <windows.h>

#include "window/setup_window.h"

// With the package claimed for a setup (package.h: claim_setup), has the disc
// image chosen and runs setup attempts until one ends the path; the package
// is let go of when the setup is complete, before the game, otherwise at the
// process's end. game_present chooses the update wording. Returns the
// process's exit code. Main thread.
int run_setup_path(bool game_present, HINSTANCE instance);

// What the setup window asks of the setup path: the stop (stop_setup), and
// the removal of the setup folder after a setup that succeeded, on
// g_cleanup's thread.
extern const setup_window_owner SETUP_PATH_OWNER;

// The removal's thread once started, kept so that the attempt's end can wait
// for it; closed by the setup path. Main thread.
extern HANDLE g_cleanup;
