// Starting a process. Any thread.
#pragma once

#include <windows.h>

// Tries in all when a process dies before its start-up is done.
constexpr int PROCESS_START_TRIES = 3;

// CreateProcessW (g_system_calls) with no security attributes and no environment of its own,
// tried again (PROCESS_START_TRIES in all) when it fails with
// ERROR_INTERNAL_ERROR: the new process died before its start-up was done, so
// none of its own code ran. Wine does so now and then, when it cannot lay out
// a new process's address space; the next start goes through. Every other
// error is final at once. On failure GetLastError is the last try's.
BOOL start_process(const wchar_t* exe, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                   const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* process);
