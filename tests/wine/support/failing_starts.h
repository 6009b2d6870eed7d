// Process creation that fails its first calls, for the tests of starting a
// process again. One at a time, on any thread.
#pragma once

#include <windows.h>

// While it lives, g_system_calls.create_process fails its first failures calls with error,
// then creates the process with CreateProcessW.
class failing_starts {
public:
    failing_starts(DWORD error, int failures);
    ~failing_starts();
    failing_starts(const failing_starts&) = delete;
    failing_starts& operator=(const failing_starts&) = delete;

    // Calls of it so far, failed ones included.
    int calls() const;
};

// While it lives, a start given the job list is refused by the start itself
// (ERROR_ACCESS_DENIED), as a launcher inside a job that allows no other job
// sees it; a start without it goes through. Whether a start had it is told
// by the attribute list's making, where the inherited handles come first.
class job_list_refused_by_start {
public:
    job_list_refused_by_start();
    ~job_list_refused_by_start();
    job_list_refused_by_start(const job_list_refused_by_start&) = delete;
    job_list_refused_by_start& operator=(const job_list_refused_by_start&) = delete;

    // Starts refused so far.
    int refused() const;
};

// For g_system_calls.update_attribute: refuses the job list as a system without it does
// (ERROR_NOT_SUPPORTED); every other attribute as UpdateProcThreadAttribute.
BOOL WINAPI update_attribute_without_job_list(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                                              PVOID value, SIZE_T size, PVOID previous, PSIZE_T returned);
