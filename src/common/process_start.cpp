/*
 * Starts a process through the replaceable call table, in a loop with a fixed number of tries.
 */
#include "common/process_start.h"

#include "common/system_calls.h"

BOOL start_process(const wchar_t* exe, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                   const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* process)
{
    for (int tries = 1;; ++tries) {
        if (g_system_calls.create_process(exe, command_line, nullptr, nullptr, inherit_handles, flags, nullptr, folder,
                                          startup, process))
            return TRUE;
        // tries counts from 1, so with three tries in all the third ERROR_INTERNAL_ERROR returns
        // here.
        if (GetLastError() != ERROR_INTERNAL_ERROR || tries == PROCESS_START_TRIES)
            return FALSE;
    }
}
