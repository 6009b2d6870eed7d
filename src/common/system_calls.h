// The system calls that tests replace, all in one table: the launcher makes
// these calls through g_system_calls, and a test sets an entry by its system
// name (set_system_call) to fail, pause or record the call, then puts the
// standard one back. Nothing else in the launcher exists for tests. Set only
// while no other thread makes the call.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <utility>

#include "common/system_library.h"

// Any entry's call, as set_system_call takes it: cast back to its own type
// before it is made.
using any_system_call = void (*)();

struct system_call_entry {
    const char* name;         // the system's name for it
    any_system_call current;  // the call in use
    any_system_call standard; // the launcher's own choice: what a test puts back
};

template <typename Call>
struct system_call : system_call_entry {
    template <typename... Arguments>
    auto operator()(Arguments&&... arguments) const
    {
        return reinterpret_cast<Call>(current)(std::forward<Arguments>(arguments)...);
    }
};

struct system_call_table {
    // Starting processes and threads, and the setup's job.
    system_call<decltype(&CreateProcessW)> create_process;
    system_call<decltype(&CreateThread)> create_thread;
    system_call<decltype(&CreateJobObjectW)> create_job;
    system_call<decltype(&AssignProcessToJobObject)> assign_to_job;
    system_call<decltype(&UpdateProcThreadAttribute)> update_attribute;
    // Ending the setup's tree, and hearing its job's last process go.
    system_call<decltype(&TerminateJobObject)> end_job;
    system_call<decltype(&TerminateProcess)> end_process;
    system_call<decltype(&GetQueuedCompletionStatus)> wait_for_job_port;
    // Reading the setup's output.
    system_call<decltype(&ReadFile)> read_file;
    // The setup window's messages.
    system_call<decltype(&PostMessageW)> post_message;
    system_call<decltype(&GetMessageW)> get_message;
    // Notices: the task dialog of comctl32, loaded on first use.
    system_call<decltype(&TaskDialogIndirect)> task_dialog;
    // Renaming entries and marking them for deletion.
    system_call<decltype(&SetFileInformationByHandle)> set_file_information;
    // COM for the taskbar button's progress (ole32, loaded on first use).
    system_call<decltype(&CoInitializeEx)> co_initialize;
    system_call<decltype(&CoCreateInstance)> co_create_instance;
    system_call<decltype(&CoUninitialize)> co_uninitialize;
    // The setup folder's removal, from its folders' handles (ntdll, loaded on
    // first use): each entry's open, where a handle leads, and the rename.
    system_call<decltype(&nt_open_file)> open_file;
    system_call<decltype(&nt_query_object)> query_object;
    system_call<decltype(&nt_set_information_file)> set_information_file;
    // The package's lock and setup mark, and the setup lock; the package
    // folder's identity, which names the first two.
    system_call<decltype(&CreateMutexExW)> create_mutex;
    system_call<decltype(&ReleaseMutex)> release_mutex;
    system_call<decltype(&GetFileInformationByHandleEx)> read_folder_identity;
    system_call<decltype(&GetFileInformationByHandle)> read_folder_index;
    // The package folder's handle, and its path where its identity cannot
    // be read.
    system_call<decltype(&CreateFileW)> open_package_folder;
    system_call<decltype(&GetFinalPathNameByHandleW)> read_final_path;
};

extern system_call_table g_system_calls;

// Sets the entry of that system name to call, or back to its standard call
// when call is null; a null name puts every entry back. False, and nothing
// set, for a name the table does not have. The caller gives a call of the
// entry's own type.
bool set_system_call(const char* name, any_system_call call);
