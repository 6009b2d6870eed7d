#include "launcher/setup_lock.h"

static const wchar_t LOCK_NAME[] = L"Local\\KestruneZorizuSetup";

HANDLE try_setup_lock()
{
    HANDLE lock = CreateMutexW(nullptr, FALSE, LOCK_NAME);
    if (!lock)
        return nullptr;
    DWORD wait = WaitForSingleObject(lock, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        return lock;
    CloseHandle(lock);
    return nullptr;
}

void release_setup_lock(HANDLE lock)
{
    ReleaseMutex(lock);
    CloseHandle(lock);
}
