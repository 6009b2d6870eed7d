// The DPI of the monitor a window is on, asked of the monitor itself: what
// the window's DPI must be, whatever the system DPI is.
#pragma once

#include <windows.h>
#include <shellscalingapi.h>

inline UINT monitor_dpi(HWND window)
{
    UINT x = 0, y = 0;
    if (GetDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y) != S_OK)
        return 0;
    return x;
}
