// Starting the setup child: the package's interpreter on the setup script,
// hidden, in a kill-on-close job from its first instruction, its output on a
// pipe of its own to the reader. Main thread.
#pragma once

#include <windows.h>

// iso: the disc image path, or null. With g_win shown and g_log open. True
// when the child runs (the attempt made: g_job, g_proc, g_reader, the output
// and the stop; g_running set). False after the failure notice, owned by
// g_win, has been dismissed; whatever the start had made is closed by then,
// and the window is the caller's to close.
bool start_setup(const wchar_t* iso);

// Closes each of the attempt's handles (setup_state.h) that is set and returns it to none; the job
// first, which ends whatever of the setup still runs. Main thread, once the
// reader has ended or never started.
void close_attempt();
