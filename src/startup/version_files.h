// Reading the two version stamps from the install layout. Main thread.
#pragma once

#include "startup/version_stamp.h"

// Stamp of the installed game, from game\port_version.txt; empty when missing.
void installed_version(char stamp[VERSION_STAMP_SIZE]);

// Stamp of the setup package, from setup\runtime\src\game_info.h; empty when
// missing. Reads the file anew at every call.
void setup_version(char stamp[VERSION_STAMP_SIZE]);
