#pragma once

// Starts the game executable in the game folder with the launcher's own
// arguments and does not wait for it. Returns 0 when the game process was
// created, 1 after the error notice when it was not. Main thread.
int run_game();
