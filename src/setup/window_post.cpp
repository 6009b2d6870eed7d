#include "setup/window_post.h"

#include "common/system_calls.h"
#include "setup/setup_state.h"

constexpr DWORD POST_RETRY_MS = 10;

bool post_to_window(UINT message, WPARAM wparam, LPARAM lparam)
{
    // A post to no window would go to this thread's own queue and be lost.
    if (!g_win)
        return false;
    while (!g_system_calls.post_message(g_win, message, wparam, lparam)) {
        if (!IsWindow(g_win))
            return false;
        Sleep(POST_RETRY_MS);
    }
    return true;
}
