#include "launcher/setup_lock.h"

#include "launcher/package_lock_name.h"
#include "startup/notice.h"

static const wchar_t SETUP_LOCK_NAME[] = L"Local\\KestruneZorizuSetup";

static HANDLE try_lock(const wchar_t* name)
{
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (!lock)
        return nullptr;
    DWORD wait = WaitForSingleObject(lock, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        return lock;
    CloseHandle(lock);
    return nullptr;
}

HANDLE try_setup_lock()
{
    return try_lock(SETUP_LOCK_NAME);
}

HANDLE try_package_lock(const wchar_t* root)
{
    // The folder itself, not a link to it: opening follows links, and the
    // identity is the folder's wherever it is reached from. No access beyond
    // its attributes, and every sharing, so nothing else is held up by it.
    HANDLE folder = CreateFileW(root, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION identity = {};
    bool known = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &identity);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (!known)
        return try_setup_lock();
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_lock_name(name, PACKAGE_LOCK_NAME_UNITS, identity.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow);
    return try_lock(name);
}

void release_setup_lock(HANDLE lock)
{
    ReleaseMutex(lock);
    CloseHandle(lock);
}

int setup_already_running()
{
    information_notice(L"The setup is already running.");
    return 1;
}
