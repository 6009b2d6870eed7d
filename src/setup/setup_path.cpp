#include "setup/setup_path.h"

int run_setup_path(bool game_present, HINSTANCE instance)
{
    (void)game_present;
    (void)instance;
    // The setup attempts are not built yet: this way ends as a refusal.
    return 1;
}
