// Reader of the setup child's output: copies it byte for byte to g_log, cuts
// it into lines, interprets them and, once the output has ended and the child
// has exited, reports its exit code. When the child ends, whatever it left
// running in g_job is ended, so nothing it started holds the output open. It
// only posts to g_win; it never touches a window.
#pragma once

#include <windows.h>

// Thread procedure. read_end: the pipe's read end; the reader closes it.
// g_proc and g_job must stay open until its last post, WM_SETUP_EXITED,
// after which it (and the watcher thread it starts) uses neither. Returns 0.
DWORD WINAPI reader(void* read_end);

// Interprets one output line (UTF-8, NUL-terminated). Reader thread only.
void handle_line(const char* line);
