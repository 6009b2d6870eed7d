// The package opened as a start opens it, for a test process that opens one
// package after another where the launcher opens one in its life: the folder
// that the last open gave (open_package_folder, recorded on its way) is closed
// first, as the launcher's end would close it. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "package/package.h"
#include "package/package_lock_name.h"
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

// The name of a package's lock or mark from its folder's identity, as a start
// that reads the identity names it; empty when the identity cannot be read.
inline std::wstring package_name_of(const std::wstring& folder, package_name_kind kind)
{
    HANDLE handle = CreateFileW((folder + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_ID_INFO id = {};
    const bool read =
        handle != INVALID_HANDLE_VALUE && GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!read)
        return L"";
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_lock_name(name, PACKAGE_LOCK_NAME_UNITS, kind, id.VolumeSerialNumber, id.FileId.Identifier);
    return name;
}
