// Progress reports from the reader to the setup window, and the one place
// where they are merged. Each report is posted as its own WM_SETUP_PROGRESS
// while the window keeps up. Once a backlog of them waits in the window's
// queue, a further report waits aside instead, each newer one replacing it.
// The window, handling a report, shows the newest of all that wait, queued
// or aside, as if each had been shown in turn: under a flood of lines it
// stays close behind the setup, its queue stays short, and the newest values
// are never lost.
#pragma once

#include <windows.h>

#include <cstdint>

// Worker side. status: a _wcsdup copy, owned from here on, or null. A report
// for a window that is gone is freed, or left aside until reset_progress.
void post_progress(int32_t value, wchar_t* status);

// What the window shows.
struct progress_report {
    INT_PTR value;    // the number, widened with its sign as posted
    wchar_t* status;  // the caller's to free; null keeps the text shown
};

// Window side, handling one WM_SETUP_PROGRESS (its wparam and lparam): the
// newest of it, of the reports still queued for window (taken from the
// queue) and of the one aside.
progress_report newest_progress(HWND window, WPARAM value, LPARAM status);

// After count WM_SETUP_PROGRESS messages have been handled: true when a
// report waited aside, newer than every one handled; its status (or null) is
// then the caller's to free. newest_progress asks it; a reader of the
// messages one by one asks it after each.
bool progress_handled(unsigned count, int32_t* value, wchar_t** status);

// Between attempts, with no reader running: drops what waits aside and starts
// the count anew.
void reset_progress();
