// Reader of the setup child's output: copies it byte for byte to g_log, cuts
// it into lines, interprets them and, once the output has ended and the child
// has exited, reports its exit code. One wait names everything that can end a
// read: the output, the user's stop and the setup process (when it ends,
// whatever it left running in g_job is ended, so nothing it started holds the
// output open). It only posts to g_win; it never touches a window.
#pragma once

#include <windows.h>

// Starts the reader thread on the attempt's handles (g_output, g_output_read,
// g_stop, g_proc, g_job, g_job_port) and g_log, which must stay open until its last post,
// WM_SETUP_EXITED, after which it uses none of them. The thread's handle for
// g_reader, or null (the last error says why) when it could not start.
HANDLE start_reader();

// The user's confirmed stop: ends the setup's tree, and the reader's read
// even where a process out of the job's reach still holds the output; the
// reader logs what it had read and what the pipe holds by then, and reports
// the end. Main thread, while the attempt is open.
void stop_setup();

// Interprets one output line (UTF-8, NUL-terminated). Reader thread only.
void handle_line(const char* line);
