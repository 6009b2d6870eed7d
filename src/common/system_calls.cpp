#include "common/system_calls.h"

#include "common/system_library.h"

system_call_table g_system_calls = {
    {"CreateProcessW", CreateProcessW, CreateProcessW},
    {"CreateThread", CreateThread, CreateThread},
    {"CreateJobObjectW", CreateJobObjectW, CreateJobObjectW},
    {"AssignProcessToJobObject", AssignProcessToJobObject, AssignProcessToJobObject},
    {"UpdateProcThreadAttribute", UpdateProcThreadAttribute, UpdateProcThreadAttribute},
    {"ReadFile", ReadFile, ReadFile},
    {"PostMessageW", PostMessageW, PostMessageW},
    {"GetMessageW", GetMessageW, GetMessageW},
    {"TaskDialogIndirect", task_dialog_indirect, task_dialog_indirect},
    {"SetFileInformationByHandle", SetFileInformationByHandle, SetFileInformationByHandle},
    {"CoInitializeEx", co_initialize_ex, co_initialize_ex},
    {"CoCreateInstance", co_create_instance, co_create_instance},
    {"CoUninitialize", co_uninitialize, co_uninitialize},
    {"NtOpenFile", nt_open_file, nt_open_file},
    {"NtQueryObject", nt_query_object, nt_query_object},
    {"NtSetInformationFile", nt_set_information_file, nt_set_information_file},
    {"CreateMutexExW", CreateMutexExW, CreateMutexExW},
    {"ReleaseMutex", ReleaseMutex, ReleaseMutex},
    {"GetFileInformationByHandleEx", GetFileInformationByHandleEx, GetFileInformationByHandleEx},
    {"GetFileInformationByHandle", GetFileInformationByHandle, GetFileInformationByHandle},
};
