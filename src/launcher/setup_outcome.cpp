/*
 * Reduces an attempt's flags and exit code to one outcome by ordered tests.
 */
#include "launcher/setup_outcome.h"

setup_outcome decide_outcome(const attempt_result& result, bool (*game_exe_exists)())
{
    // Tested first, so a stop wins even over ready.
    if (result.cancelled)
        return OUTCOME_CANCELLED;
    if (result.ready)
        return OUTCOME_COMPLETE;
    if (result.image_error)
        return OUTCOME_IMAGE_REJECTED;
    if (result.exit_code == 0 && game_exe_exists())
        return OUTCOME_COMPLETE;
    return OUTCOME_FAILED;
}
