// State of the current setup attempt, shared by the setup path, the child
// start, the output reader and the setup window. The flags are written on the
// main thread only; the reader writes g_error and g_image_error, which the main
// thread reads only after the window is gone (the message queue orders them).
#pragma once

#include <windows.h>

#include "common/setup_window_handle.h"

constexpr int ERROR_TEXT_UNITS = 2048;  // last "@error " text: at most 2047 units
constexpr int HEADING_UNITS = 512;      // window heading: at most 511 units

extern bool g_launch_game;  // the user pressed Launch Game
extern bool g_ready;        // setup succeeded and the setup folder removal has run
extern bool g_image_error;  // the setup rejected the disc image
extern bool g_cancelled;    // the user confirmed the stop
extern bool g_running;      // the setup child runs
extern DWORD g_exit;        // exit code of the setup child, 1 until known
extern wchar_t g_error[ERROR_TEXT_UNITS];
extern wchar_t g_heading[HEADING_UNITS];

// Handles of the attempt; none (INVALID_HANDLE_VALUE for g_log) between
// attempts. The window is g_win (common/setup_window_handle.h).
extern HANDLE g_log;

// The setup child's side of an attempt, owned together: made by start_setup,
// closed by close_attempt (setup_child.h) on every path, a failed start
// included; none between attempts. Main thread, except where one says otherwise.
extern HANDLE g_job;            // kill-on-close; none when the system would not make one
extern HANDLE g_job_port;       // hears the job's last process go; none without the job
extern bool g_job_took_setup;   // a job that never had a process never says it has none left
extern HANDLE g_proc;           // the setup process
extern HANDLE g_output;         // the read end of the setup's output pipe, overlapped; the reader's
extern HANDLE g_output_read;    // event of the reader's read of it
extern HANDLE g_stop;           // the user's stop: set once, never reset
extern HANDLE g_reader;         // the reader thread, kept so a teardown can wait for it

// Start of an attempt: flags false, g_exit 1, g_error empty, no progress
// report waiting (reset_progress). Handles untouched.
void reset_setup_state();
