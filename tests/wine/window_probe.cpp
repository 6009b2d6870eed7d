// Opens the setup window as the launcher will, in a process of its own, so a
// test can look at it from outside at the DPI the process started with; it
// leaves its system DPI and its monitor's DPI on the window (probe_props.h).
// Exit code: 0 when the window was closed, 1 when it could not be created,
// 3 when nobody closed it within a minute.
#include <windows.h>

#include <cwchar>

#include "setup/setup_state.h"
#include "support/monitor_dpi.h"
#include "support/probe_props.h"
#include "launcher/setup_path.h"
#include "window/setup_window.h"

#include "probe_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    wcscpy(g_heading, L"Building the game from your disc image. This takes a few minutes and is needed only once.");
    g_win = open_setup_window(instance, L"Kestrune Zorizu setup", &SETUP_PATH_OWNER);
    if (!g_win)
        return 1;
    SetPropW(g_win, PROBE_SYSTEM_DPI, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(GetDpiForSystem())));
    SetPropW(g_win, PROBE_WINDOW_DPI, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(GetDpiForWindow(g_win))));
    SetPropW(g_win, PROBE_MONITOR_DPI, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(monitor_dpi(g_win))));
    return run_probe_window(g_win);
}
