/*
 * Holds the single copy of the attempt's state; a reset leaves g_heading with its old text.
 */
#include "setup/setup_state.h"

#include "setup/progress_slot.h"

bool g_launch_game;
bool g_ready;
bool g_image_error;
bool g_cancelled;
bool g_running;
DWORD g_exit = 1;
wchar_t g_error[ERROR_TEXT_UNITS];
wchar_t g_heading[HEADING_UNITS];

// The handles below start as null, since statics are zeroed.
HANDLE g_log = INVALID_HANDLE_VALUE;
HANDLE g_job;
HANDLE g_job_port;
bool g_job_took_setup;
HANDLE g_proc;
HANDLE g_output;
HANDLE g_output_read;
HANDLE g_stop;
HANDLE g_reader;

void reset_setup_state()
{
    g_launch_game = false;
    g_ready = false;
    g_image_error = false;
    g_cancelled = false;
    g_running = false;
    g_exit = 1;
    // A terminator in front is enough; older units stay behind it.
    g_error[0] = L'\0';
    reset_progress();
}
