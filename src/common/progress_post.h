// Progress reports from the reader to the setup window. Each report is posted
// as its own WM_SETUP_PROGRESS while the window keeps up. Once a backlog of
// them waits in the window's queue, a further report waits aside instead, each
// newer one replacing it, and the window takes it when it has handled the
// backlog: under a flood of lines the window stays close behind the setup,
// and the newest values are never lost.
#pragma once

#include <windows.h>

#include <cstdint>

// Worker side. status: a _wcsdup copy, owned from here on, or null. A report
// for a window that is gone is freed, or left aside until reset_progress.
void post_progress(int32_t value, wchar_t* status);

// Window side, after handling count WM_SETUP_PROGRESS messages: true when a
// report waited aside, newer than every one handled; its status (or null) is
// then the caller's to free.
bool progress_handled(unsigned count, int32_t* value, wchar_t** status);

// Between attempts, with no reader running: drops what waits aside and starts
// the count anew.
void reset_progress();
