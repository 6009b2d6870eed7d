/*
 * Fills the table of replaceable calls and swaps its entries by name. Each call is stored as a
 * pointer of one common type, and its typed entry casts it back when the call is made. g_entries
 * points at the same entries through their common base, so that one loop can go over calls of
 * different types.
 */
#include "common/system_calls.h"

#include <string.h>

#include "common/system_library.h"

template <typename Call>
static system_call<Call> standard_call(const char* name, Call call)
{
    const any_system_call any = reinterpret_cast<any_system_call>(call);
    // The inner braces fill the system_call_entry base. current and standard start out equal, and
    // set_system_call changes only current.
    return {{name, any, any}};
}

// Initialisers match the members of system_call_table by position, not by name, so both lists must
// keep one order. TerminateJobObject and TerminateProcess, for example, have the same type and
// could trade places without an error. The lower-case functions load their library when first
// called, so filling the table loads none of them.
system_call_table g_system_calls = {
    standard_call("CreateProcessW", CreateProcessW),
    standard_call("CreateThread", CreateThread),
    standard_call("CreateJobObjectW", CreateJobObjectW),
    standard_call("AssignProcessToJobObject", AssignProcessToJobObject),
    standard_call("UpdateProcThreadAttribute", UpdateProcThreadAttribute),
    standard_call("TerminateJobObject", TerminateJobObject),
    standard_call("TerminateProcess", TerminateProcess),
    standard_call("GetQueuedCompletionStatus", GetQueuedCompletionStatus),
    standard_call("ReadFile", ReadFile),
    standard_call("PostMessageW", PostMessageW),
    standard_call("GetMessageW", GetMessageW),
    standard_call("TaskDialogIndirect", task_dialog_indirect),
    standard_call("SetFileInformationByHandle", SetFileInformationByHandle),
    standard_call("CoInitializeEx", co_initialize_ex),
    standard_call("CoCreateInstance", co_create_instance),
    standard_call("CoUninitialize", co_uninitialize),
    standard_call("NtOpenFile", nt_open_file),
    standard_call("NtQueryObject", nt_query_object),
    standard_call("NtSetInformationFile", nt_set_information_file),
    standard_call("CreateMutexExW", CreateMutexExW),
    standard_call("ReleaseMutex", ReleaseMutex),
    standard_call("GetFileInformationByHandleEx", GetFileInformationByHandleEx),
    standard_call("GetFileInformationByHandle", GetFileInformationByHandle),
    standard_call("CreateFileW", CreateFileW),
    standard_call("GetFinalPathNameByHandleW", GetFinalPathNameByHandleW),
};

static system_call_entry* const g_entries[] = {
    &g_system_calls.create_process,
    &g_system_calls.create_thread,
    &g_system_calls.create_job,
    &g_system_calls.assign_to_job,
    &g_system_calls.update_attribute,
    &g_system_calls.end_job,
    &g_system_calls.end_process,
    &g_system_calls.wait_for_job_port,
    &g_system_calls.read_file,
    &g_system_calls.post_message,
    &g_system_calls.get_message,
    &g_system_calls.task_dialog,
    &g_system_calls.set_file_information,
    &g_system_calls.co_initialize,
    &g_system_calls.co_create_instance,
    &g_system_calls.co_uninitialize,
    &g_system_calls.open_file,
    &g_system_calls.query_object,
    &g_system_calls.set_information_file,
    &g_system_calls.create_mutex,
    &g_system_calls.release_mutex,
    &g_system_calls.read_folder_identity,
    &g_system_calls.read_folder_index,
    &g_system_calls.open_package_folder,
    &g_system_calls.read_final_path,
};
// This works because a typed entry adds no data to its base: 25 pointers times the size of one
// entry is the size of the table. A member added to the table but not here makes the two sides
// differ.
static_assert(sizeof g_entries / sizeof g_entries[0] * sizeof(system_call_entry) == sizeof(system_call_table),
              "an entry of the table is not listed");

bool set_system_call(const char* name, any_system_call call)
{
    bool found = false;
    for (system_call_entry* entry : g_entries) {
        // A null name skips no entry. It must come with a null call, as one function cannot have
        // the type of every entry.
        if (name && strcmp(entry->name, name) != 0)
            continue;
        entry->current = call ? call : entry->standard;
        found = true;
    }
    return found;
}
