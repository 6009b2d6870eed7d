// Version stamps: short byte strings read from the installed game and from the
// setup package. Platform-free: reads from any stdio stream, no Windows header.
#pragma once

#include <cstdio>

// A stamp holds at most 63 bytes and its terminator; empty means missing.
constexpr int VERSION_STAMP_SIZE = 64;

// Fills stamp from the first line of file (at most 63 bytes), trailing LF, CR
// and spaces removed. Reads nothing beyond that line.
void read_installed_stamp(FILE* file, char stamp[VERSION_STAMP_SIZE]);

// Fills stamp from the first line (pieces of at most 511 bytes) that holds
// "#define GAME_PORT_VERSION" and two double quotes after it: the bytes between
// them, cut to 63. Empty when no such line exists.
void read_setup_stamp(FILE* file, char stamp[VERSION_STAMP_SIZE]);

// True when the setup stamp is not empty and both are equal byte for byte.
bool versions_match(const char* installed, const char* setup);
