// The setup window's behaviour: close requests and the stop question, the
// buttons, progress (on the bar and the taskbar button), the end of the setup
// child, and the removal of the setup folder on cleanup_thread.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "common/install_layout.h"
#include "common/messages.h"
#include "common/system_calls.h"
#include "setup/progress_post.h"
#include "setup/reader.h"
#include "setup/setup_state.h"
#include "setup/window_post.h"
#include "startup/notice.h"
#include "startup/setup_removal.h"
#include "window/setup_window.h"
#include "window/taskbar_progress.h"

// The default button as DM_SETDEFID set it: a plain window keeps no such
// record, and IsDialogMessageW asks for it with DM_GETDEFID. 0 while none.
static int default_id;

static const wchar_t STOP_TEXT[] =
    L"Stop the setup?\n\nIt can be run again later by starting this program; the game files copied so far are kept.";

static void on_close(HWND window)
{
    if (g_running) {
        // The question's modal loop goes on delivering the workers' messages:
        // by the time it returns the child may have ended and the window may be
        // removing, ready or gone. A Yes then is not acted on: there is
        // nothing left to stop, and the setup's own end stands (a finished
        // setup stays finished, and offers Launch Game).
        if (stop_question(window, STOP_TEXT) && g_running) {
            g_cancelled = true;
            // Everything of the attempt, reached or not: the reader's report
            // of the end closes the window.
            stop_setup();
        }
        return;
    }
    if (g_ready || IsWindowEnabled(g_cancel))
        close_setup_window(window);
    // Otherwise the setup folder is being removed: the request is ignored.
}

static void on_command(HWND window, int id)
{
    switch (id) {
    case ID_CANCEL:
        SendMessageW(window, WM_CLOSE, 0, 0);
        break;
    case ID_LAUNCH:
        if (g_ready) {
            g_launch_game = true;
            close_setup_window(window);
        }
        break;
    case ID_CLOSE:
        if (g_ready)
            close_setup_window(window);
        break;
    }
}

static void on_progress(HWND window, WPARAM position, LPARAM status)
{
    progress_report shown = newest_progress(window, position, status);
    SendMessageW(g_bar, PBM_SETPOS, static_cast<WPARAM>(shown.value), 0);  // not clamped: the bar's own range holds it
    taskbar_progress(window, shown.value);
    if (shown.status) {
        SetWindowTextW(g_status, shown.status);
        free(shown.status);
    }
}

static void on_cleaned(HWND window)
{
    g_ready = true;
    taskbar_clear(window);
    SetWindowTextW(g_head, L"The game is ready.\nFrom now on, Kestrune Zorizu.exe starts it straight away.");
    SetWindowTextW(g_status, L"Setup complete.");
    ShowWindow(g_cancel, SW_HIDE);
    ShowWindow(g_close, SW_SHOW);
    ShowWindow(g_launch, SW_SHOW);
    SendMessageW(window, DM_SETDEFID, ID_LAUNCH, 0);
    SetFocus(g_launch);
    FLASHWINFO flash = {};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

static void on_exited(HWND window, WPARAM exit_code)
{
    g_running = false;
    g_exit = static_cast<DWORD>(exit_code);
    if (g_exit != 0 || g_cancelled || !path_exists(g_exe)) {
        close_setup_window(window);
        return;
    }
    SendMessageW(g_bar, PBM_SETPOS, 100, 0);
    taskbar_progress(window, 100);
    SetWindowTextW(g_status, L"Removing the setup files");
    EnableWindow(g_cancel, FALSE);
    HANDLE thread = g_system_calls.create_thread(nullptr, 0, cleanup_thread, nullptr, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    // Without the worker the window would stay in the removing state for good,
    // deaf to every close request: remove the folder here instead.
    delete_setup();
    on_cleaned(window);
}

LRESULT CALLBACK wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Registered at run time, so not a case of the switch.
    if (message == g_taskbar_created && g_taskbar_created != 0) {
        taskbar_button_created(window);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        default_id = 0;
        taskbar_watch();
        create_controls(window, reinterpret_cast<const CREATESTRUCTW*>(lparam));
        return 0;
    case WM_GETDPISCALEDSIZE:
        // Asked before a move to a monitor of another DPI: the suggested
        // rectangle of the WM_DPICHANGED that follows then has this size.
        *reinterpret_cast<SIZE*>(lparam) = scaled_size(static_cast<UINT>(wparam));
        return TRUE;
    case WM_DPICHANGED:
        change_dpi(window, HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
        return 0;
    case WM_CLOSE:
        on_close(window);
        return 0;
    case WM_COMMAND:
        on_command(window, LOWORD(wparam));
        return 0;
    case DM_SETDEFID:
        default_id = static_cast<int>(wparam);
        return TRUE;
    case DM_GETDEFID:
        return default_id ? MAKELRESULT(default_id, DC_HASDEFID) : 0;
    case WM_DESTROY:
        taskbar_release();
        PostQuitMessage(0);
        return 0;
    case WM_SETUP_PROGRESS:
        on_progress(window, wparam, lparam);
        return 0;
    case WM_SETUP_EXITED:
        on_exited(window, wparam);
        return 0;
    case WM_SETUP_CLEANED:
        on_cleaned(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI cleanup_thread(LPVOID)
{
    delete_setup();  // whatever it achieved, the window becomes ready
    post_to_window(WM_SETUP_CLEANED, 0, 0);
    return 0;
}
