// The setup path: taken when the start-up decision chose to run the setup.
#pragma once

#include <windows.h>

// With the package claimed for a setup (package.h: claim_setup), has the disc
// image chosen and runs setup attempts until one ends the path; the package
// is let go of when the setup is complete, before the game, otherwise at the
// process's end. game_present chooses the update wording. Returns the
// process's exit code. Main thread.
int run_setup_path(bool game_present, HINSTANCE instance);

