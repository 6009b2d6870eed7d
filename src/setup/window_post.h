// How the worker threads (reader, cleanup) report to the setup window.
#pragma once

#include <windows.h>

// Posts to g_win, retried every 10 ms while the post fails (a full queue:
// 10,000 posted messages on Windows). Dropping would lose progress or, worse,
// a report the window waits for. False only once the window is gone. Worker
// threads only: the main thread would wait on itself.
bool post_to_window(UINT message, WPARAM wparam, LPARAM lparam);
