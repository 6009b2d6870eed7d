// Progress from the reader to the setup window, in one slot: the reader
// stores each report over the one before and posts WM_SETUP_PROGRESS only
// when the slot goes from clean to dirty; the window, handling it, takes what
// the slot holds and leaves it clean. However fast the lines come, at most
// one progress message waits in the window's queue, and the window shows the
// newest report. A report is posted before the reader's end report, so the
// window takes the last progress line before it learns of the end.
#pragma once

#include <windows.h>

#include <cstdint>

// What the window shows.
struct progress_report {
    INT_PTR value;    // the number, widened with its sign
    wchar_t* status;  // the caller's to free; null keeps the text shown
};

// Stores a report over what the slot holds. status: a _wcsdup copy, owned
// from here on, or null, which keeps the text the slot holds (as if both
// reports had been shown in turn). True when the slot was clean: the window
// is then owed a WM_SETUP_PROGRESS. Any thread.
bool store_progress(int32_t value, wchar_t* status);

// The reader's report: stores it, and posts WM_SETUP_PROGRESS to g_win when
// the slot was clean. Worker threads only (window_post.h).
void post_progress(int32_t value, wchar_t* status);

// Window side: true with what the slot holds, which leaves it clean; false
// when there is nothing new (a report taken already). Main thread.
bool take_progress(progress_report* report);

// Between attempts, with no reader running: the slot clean and empty.
void reset_progress();
