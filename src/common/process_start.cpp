/*
 * Starts a process through a replaceable function pointer and tries again at once while the
 * failure is ERROR_INTERNAL_ERROR.
 */
#include "common/process_start.h"

BOOL(WINAPI* g_create_process)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                               LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) = CreateProcessW;

BOOL start_process(const wchar_t* exe, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                   const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* process)
{
    for (int tries = 1;; ++tries) {
        if (g_create_process(exe, command_line, nullptr, nullptr, inherit_handles, flags, nullptr, folder, startup,
                             process))
            return TRUE;
        // Counting from 1 makes PROCESS_START_TRIES the total number of calls; any other error
        // ends the loop at the first failure.
        if (GetLastError() != ERROR_INTERNAL_ERROR || tries == PROCESS_START_TRIES)
            return FALSE;
    }
}
