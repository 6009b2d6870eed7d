#pragma once

#include <windows.h>

// The setup path, entered when the start-up decision chose to run the setup.
// game_present chooses between the update and the first-build wording.
// Returns the process's exit code. Main thread.
int run_setup_path(bool game_present, HINSTANCE instance);
