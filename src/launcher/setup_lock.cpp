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

// The lock, taken at once; null, and the handle closed, when another holds it.
static HANDLE taken_now(HANDLE lock)
{
    if (lock && take_lock(lock, 0))
        return lock;
    if (lock)
        CloseHandle(lock);
    return nullptr;
}

HANDLE try_setup_lock()
{
    return taken_now(CreateMutexW(nullptr, FALSE, SETUP_LOCK_NAME));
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

static HANDLE package_mutex(HANDLE package, package_name_kind kind)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_name(package, kind, name);
    return CreateMutexW(nullptr, FALSE, name);
}

HANDLE open_package_lock(HANDLE package)
{
    return package_mutex(package, PACKAGE_LOCK);
}

HANDLE try_package_lock(HANDLE package)
{
    return taken_now(open_package_lock(package));
}

HANDLE mark_package_setup(HANDLE package)
{
    return package_mutex(package, PACKAGE_SETUP_MARK);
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
