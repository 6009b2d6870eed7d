#include "launcher/setup_lock.h"

#include <cwchar>

#include "launcher/package_lock_name.h"
#include "startup/notice.h"

static const wchar_t SETUP_LOCK_NAME[] = L"Local\\KestruneZorizuSetup";

bool take_lock(HANDLE lock, DWORD ms)
{
    DWORD wait = WaitForSingleObject(lock, ms);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

static HANDLE try_lock(const wchar_t* name)
{
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (!lock)
        return nullptr;
    if (take_lock(lock, 0))
        return lock;
    CloseHandle(lock);
    return nullptr;
}

HANDLE try_setup_lock()
{
    return try_lock(SETUP_LOCK_NAME);
}

// The name of that kind for the package folder, from its identity: the
// folder itself, not a link to it, wherever it is reached from. The setup
// lock's name when the identity cannot be read.
static void package_name(HANDLE package, package_name_kind kind, wchar_t* name)
{
    BY_HANDLE_FILE_INFORMATION identity = {};
    if (package == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(package, &identity)) {
        wcscpy(name, SETUP_LOCK_NAME);
        return;
    }
    package_lock_name(name, PACKAGE_LOCK_NAME_UNITS, kind, identity.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow);
}

HANDLE open_package_lock(HANDLE package)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_name(package, PACKAGE_LOCK, name);
    return CreateMutexW(nullptr, FALSE, name);
}

HANDLE try_package_lock(HANDLE package)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_name(package, PACKAGE_LOCK, name);
    return try_lock(name);
}

HANDLE mark_package_setup(HANDLE package)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_name(package, PACKAGE_SETUP_MARK, name);
    return CreateMutexW(nullptr, FALSE, name);
}

bool package_setup_runs(HANDLE package)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_name(package, PACKAGE_SETUP_MARK, name);
    // The mark is made only by a setup and goes with the last of its handles.
    HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (!mark)
        return false;
    CloseHandle(mark);
    return true;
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
