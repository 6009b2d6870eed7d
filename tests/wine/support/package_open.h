// The package opened as a start opens it, for a test process that opens one
// package after another where the launcher opens one in its life: the folder
// that the last open gave (open_package_folder, recorded on its way) is closed
// first, as the launcher's end would close it. Main thread.
#pragma once

#include <windows.h>

#include "package/package.h"
#include "support/replaced_call.h"

inline HANDLE& last_package_folder()
{
    static HANDLE folder = INVALID_HANDLE_VALUE;
    return folder;
}

inline HANDLE WINAPI recorded_package_folder(LPCWSTR path, DWORD access, DWORD sharing,
                                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                             HANDLE model)
{
    last_package_folder() = standard_call_of(g_system_calls.open_package_folder)(path, access, sharing, security,
                                                                                 disposition, flags, model);
    return last_package_folder();
}

inline void open_package_anew()
{
    if (last_package_folder() != INVALID_HANDLE_VALUE)
        CloseHandle(last_package_folder());
    last_package_folder() = INVALID_HANDLE_VALUE;
    replaced_call recorded(g_system_calls.open_package_folder, recorded_package_folder);
    open_package();
}
