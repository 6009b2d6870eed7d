#pragma once

#include <windows.h>

// Starts the game executable in the game folder with the launcher's own
// arguments and does not wait for it. Returns 0 when the game process was
// created, 1 after the error notice when it was not. When `game` is given it
// receives the game's process handle for the caller to close, or null.
// Main thread.
int run_game(HANDLE* game = nullptr);

// Waits, within a bound, until the game just started waits for input (its
// first window is up) or has ended, so that disk work begun afterwards does
// not slow its start.
void wait_for_game_start(HANDLE game);
