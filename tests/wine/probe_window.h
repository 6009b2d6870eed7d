// The message loop of a probe program's setup window (window_probe,
// library_probe), bounded so that a test that never closes it leaves nothing
// running for long.
#pragma once

#include <windows.h>

// 0 once the window was closed, 3 when nobody closed it within a minute.
inline int run_probe_window(HWND window)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return 0;
            if (!IsDialogMessageW(window, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    return 3;
}
