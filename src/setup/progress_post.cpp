#include "setup/progress_post.h"

#include <cstdlib>

#include "common/messages.h"
#include "setup/window_post.h"

// Far below the 10,000 posted messages a Windows queue holds, and few enough
// for the window to work through at once.
constexpr LONG PROGRESS_BACKLOG = 1000;

struct waiting_report {
    int32_t value;
    wchar_t* status;
};

static volatile LONG queued;              // posted, not yet handled
static waiting_report* volatile aside;    // filled by the reader only

static waiting_report* take_aside()
{
    return static_cast<waiting_report*>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&aside), nullptr));
}

// The newer of two status texts; null keeps the older one: as if both had
// been shown in turn.
static wchar_t* newer_status(wchar_t* older, wchar_t* newer)
{
    if (!newer)
        return older;
    free(older);
    return newer;
}

// A newer report replaces an older one.
static wchar_t* replace(wchar_t* status, waiting_report* older)
{
    if (!older)
        return status;
    status = newer_status(older->status, status);
    free(older);
    return status;
}

static void post_now(int32_t value, wchar_t* status)
{
    InterlockedIncrement(&queued);
    if (post_to_window(WM_SETUP_PROGRESS, static_cast<WPARAM>(static_cast<INT_PTR>(value)),
                       reinterpret_cast<LPARAM>(status)))
        return;
    InterlockedDecrement(&queued);
    free(status);
}

void post_progress(int32_t value, wchar_t* status)
{
    // Whatever waits aside is older: this report takes its place. So no
    // report is ever posted while an older one waits.
    status = replace(status, take_aside());
    // Posted as usual while the window keeps up (or when no room is left aside).
    auto* report =
        queued < PROGRESS_BACKLOG ? nullptr : static_cast<waiting_report*>(malloc(sizeof(waiting_report)));
    if (!report) {
        post_now(value, status);
        return;
    }
    *report = {value, status};
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&aside), report);
    // The window takes a report aside once it has handled everything queued;
    // if that happened just before the report was there, post it after all.
    if (InterlockedCompareExchange(&queued, 0, 0) == 0) {
        if (waiting_report* back = take_aside()) {
            waiting_report taken = *back;
            free(back);
            post_now(taken.value, taken.status);
        }
    }
}

bool progress_handled(unsigned count, int32_t* value, wchar_t** status)
{
    // Reports posted by others than post_progress (tests) count for nothing.
    LONG now, left;
    do {
        now = queued;
        left = now > static_cast<LONG>(count) ? now - static_cast<LONG>(count) : 0;
    } while (InterlockedCompareExchange(&queued, left, now) != now);
    if (left != 0)
        return false;  // a report aside is newer than those still queued: it waits for them
    waiting_report* report = take_aside();
    if (!report)
        return false;
    *value = report->value;
    *status = report->status;
    free(report);
    return true;
}

progress_report newest_progress(HWND window, WPARAM value, LPARAM status)
{
    progress_report newest = {static_cast<INT_PTR>(value), reinterpret_cast<wchar_t*>(status)};
    unsigned handled = 1;
    MSG newer;
    while (PeekMessageW(&newer, window, WM_SETUP_PROGRESS, WM_SETUP_PROGRESS, PM_REMOVE)) {
        ++handled;
        newest.value = static_cast<INT_PTR>(newer.wParam);
        newest.status = newer_status(newest.status, reinterpret_cast<wchar_t*>(newer.lParam));
    }
    int32_t aside_value;
    wchar_t* aside_status;
    if (progress_handled(handled, &aside_value, &aside_status)) {
        newest.value = aside_value;
        newest.status = newer_status(newest.status, aside_status);
    }
    return newest;
}

void reset_progress()
{
    if (waiting_report* report = take_aside()) {
        free(report->status);
        free(report);
    }
    queued = 0;
}
