// How a setup attempt ended, decided from what the window and the reader left
// in the setup state. Platform-free: no Windows header.
#pragma once

#include <cstdint>

enum setup_outcome {
    OUTCOME_CANCELLED,       // the user stopped the setup
    OUTCOME_COMPLETE,        // the setup has finished
    OUTCOME_IMAGE_REJECTED,  // the setup rejected the disc image
    OUTCOME_FAILED,          // the setup ended without finishing
};

struct attempt_result {
    bool cancelled;     // g_cancelled
    bool ready;         // g_ready
    bool image_error;   // g_image_error
    uint32_t exit_code; // g_exit
};

// The first that holds: a confirmed stop, a finished setup, a rejected image,
// exit code 0 with the game executable present; otherwise failed.
// game_exe_exists is asked only in the one case where its answer matters.
setup_outcome decide_outcome(const attempt_result& result, bool (*game_exe_exists)());
