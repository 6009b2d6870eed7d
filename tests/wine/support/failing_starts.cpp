/*
 * Replacement functions go into g_system_calls while a guard object lives, and its destructor
 * passes null for the same names. The replacements are plain functions with no object to reach, so
 * their settings and counts sit in file-wide variables, which each constructor sets before it
 * installs anything. Both guards replace create_process, so their lifetimes must not overlap.
 */
#include "support/failing_starts.h"

#include <atomic>

#include "support/replaced_call.h"

namespace {

// The constructor sets the error and the limit before the replacement goes in, and calls only read
// them. The counter changes with each call, so it alone is atomic.
DWORD fake_error;
int fake_failures;
std::atomic<int> fake_calls;

BOOL WINAPI failing_create_process(LPCWSTR exe, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                                   LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                                   LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    // With fake_failures at 2, calls 1 and 2 fail and call 3 reaches CreateProcessW. The increment
    // gives each call its own number, even when threads start processes together.
    if (++fake_calls <= fake_failures) {
        SetLastError(fake_error);
        return FALSE;
    }
    return CreateProcessW(exe, line, process_security, thread_security, inherit, flags, environment, folder, startup,
                          info);
}

// Links the two replacements below: the attribute update writes it, the start reads it.
bool list_has_job;
std::atomic<int> refused_starts;

BOOL WINAPI update_attribute_noting_job_list(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                                             PVOID value, SIZE_T size, PVOID previous, PSIZE_T returned)
{
    if (attribute == PROC_THREAD_ATTRIBUTE_HANDLE_LIST)
        list_has_job = false;  // a list begins
    if (attribute == PROC_THREAD_ATTRIBUTE_JOB_LIST)
        list_has_job = true;
    return UpdateProcThreadAttribute(list, flags, attribute, value, size, previous, returned);
}

BOOL WINAPI create_process_refusing_job_list(LPCWSTR exe, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                                             LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                             LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                                             LPPROCESS_INFORMATION info)
{
    // CreateProcessW uses an attribute list only with this flag, so a plain start goes through
    // even if an earlier list had a job.
    if ((flags & EXTENDED_STARTUPINFO_PRESENT) && list_has_job) {
        ++refused_starts;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return CreateProcessW(exe, line, process_security, thread_security, inherit, flags, environment, folder, startup,
                          info);
}

}  // namespace

job_list_refused_by_start::job_list_refused_by_start()
{
    // Clears what an earlier instance may have left behind.
    list_has_job = false;
    refused_starts = 0;
    replace_call(g_system_calls.update_attribute, update_attribute_noting_job_list);
    replace_call(g_system_calls.create_process, create_process_refusing_job_list);
}

job_list_refused_by_start::~job_list_refused_by_start()
{
    set_system_call(g_system_calls.update_attribute.name, nullptr);
    set_system_call(g_system_calls.create_process.name, nullptr);
}

int job_list_refused_by_start::refused() const
{
    return refused_starts;
}

failing_starts::failing_starts(DWORD error, int failures)
{
    fake_error = error;
    fake_failures = failures;
    fake_calls = 0;
    replace_call(g_system_calls.create_process, failing_create_process);
}

failing_starts::~failing_starts()
{
    set_system_call(g_system_calls.create_process.name, nullptr);
}

int failing_starts::calls() const
{
    return fake_calls;
}

BOOL WINAPI update_attribute_without_job_list(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                                              PVOID value, SIZE_T size, PVOID previous, PSIZE_T returned)
{
    if (attribute == PROC_THREAD_ATTRIBUTE_JOB_LIST) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return UpdateProcThreadAttribute(list, flags, attribute, value, size, previous, returned);
}
