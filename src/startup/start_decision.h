// Which way a start of the launcher takes. Platform-free: no Windows header.
#pragma once

enum start_way {
    START_LAUNCH,                   // start the game
    START_REMOVE_SETUP_AND_LAUNCH,  // remove the leftover setup folder, then start the game
    START_SETUP,                    // run the setup (an update when the game is present)
    START_NOT_SET_UP,               // neither the game nor a complete setup: tell the user
};

// What the launcher found at start. The caller gathers only what the road needs:
// the script is not queried when the interpreter is missing, and the stamps are
// read only when interpreter and script are both present (null when not read).
struct start_facts {
    bool interpreter_present;
    bool script_present;
    bool game_present;
    const char* installed_version;
    const char* setup_version;
};

start_way decide_start(const start_facts& facts);
