// Reader of the setup child's output: copies it byte for byte to g_log, cuts
// it into lines, interprets them and, once the output has ended and the child
// has exited, reports its exit code. When the child ends, whatever it left
// running in g_job is ended, so nothing it started holds the output open; a
// stop ends the setup and the reading. It only posts to g_win; it never
// touches a window.
#pragma once

#include <windows.h>

// Starts the reader thread on the pipe's read end, which it closes. With
// g_proc, g_job and g_log set; they must stay open until its last post,
// WM_SETUP_EXITED, after which it (and the watcher thread it starts) uses
// none of them. The thread's handle for g_reader, or null (the last error
// says why) when it could not start: the read end is then still the caller's.
HANDLE start_reader(HANDLE read_end);

// The user's confirmed stop: ends the setup's tree and the reader's read, even
// where a process out of the job's reach still holds the output, so that the
// reader reports the end. Main thread, while the attempt's reader runs.
void stop_setup();

// Closes g_reader and what the reader shared with a stop; g_reader becomes
// none. Main thread, at the attempt's teardown, once the reader has ended.
void close_reader();

// Interprets one output line (UTF-8, NUL-terminated). Reader thread only.
void handle_line(const char* line);
