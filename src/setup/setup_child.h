// Starting the setup child: the package's interpreter on the setup script,
// hidden, in a kill-on-close job, its output piped to the reader. Main thread.
#pragma once

#include <windows.h>

// iso: the disc image path, or null. With g_win shown and g_log open. True
// when the child runs (g_job, g_proc, g_reader, g_running set). False
// after the failure notice, owned by g_win, has been dismissed and the window
// destroyed.
bool start_setup(const wchar_t* iso);
