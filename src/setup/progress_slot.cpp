#include "setup/progress_slot.h"

#include <cstdlib>

#include "common/messages.h"
#include "setup/window_post.h"

// The reader stores, the window takes and the setup path resets: each only
// under the lock.
static struct {
    SRWLOCK lock = SRWLOCK_INIT;
    bool dirty;  // stored since the window last took it
    int32_t value;
    wchar_t* status;  // null while no text waits
} g_progress;

bool store_progress(int32_t value, wchar_t* status)
{
    AcquireSRWLockExclusive(&g_progress.lock);
    const bool was_clean = !g_progress.dirty;
    g_progress.dirty = true;
    g_progress.value = value;
    if (status) {
        free(g_progress.status);
        g_progress.status = status;
    }
    ReleaseSRWLockExclusive(&g_progress.lock);
    return was_clean;
}

void post_progress(int32_t value, wchar_t* status)
{
    // Posted outside the lock: a post may wait for room in the queue. A post
    // that fails finds the window gone; what it leaves goes at the reset.
    if (store_progress(value, status))
        post_to_window(WM_SETUP_PROGRESS, 0, 0);
}

bool take_progress(progress_report* report)
{
    AcquireSRWLockExclusive(&g_progress.lock);
    const bool taken = g_progress.dirty;
    if (taken) {
        *report = {static_cast<INT_PTR>(g_progress.value), g_progress.status};
        g_progress.dirty = false;
        g_progress.status = nullptr;
    }
    ReleaseSRWLockExclusive(&g_progress.lock);
    return taken;
}

void reset_progress()
{
    AcquireSRWLockExclusive(&g_progress.lock);
    free(g_progress.status);
    g_progress.status = nullptr;
    g_progress.dirty = false;
    ReleaseSRWLockExclusive(&g_progress.lock);
}
