#include "window/setup_window.h"

#include <commctrl.h>

#include <cstdlib>

#include "common/install_layout.h"
#include "common/messages.h"
#include "common/system_library.h"
#include "common/window_end.h"
#include "setup/progress_slot.h"
#include "setup/setup_state.h"
#include "startup/notice.h"
#include "window/taskbar_progress.h"
#include "window/window_geometry.h"

setup_window_state g_setup_window;

static const DWORD WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

static const wchar_t STOP_TEXT[] =
    L"Stop the setup?\n\nIt can be run again later by starting this program; the game files copied so far are kept.";

// --- controls and layout ------------------------------------------------------

// The window's size for that client area with the frame as the window has it
// now: Wine 10 draws the caption of a window at 96 with the system DPI's
// metrics, taller than AdjustWindowRectExForDpi reckons for 96.
static SIZE size_around_client(HWND window, pixel_size client)
{
    RECT outer, inner;
    GetWindowRect(window, &outer);
    GetClientRect(window, &inner);
    return {client.width + (outer.right - outer.left) - inner.right,
            client.height + (outer.bottom - outer.top) - inner.bottom};
}

// Sets the six controls' font and positions for dpi.
static void layout(UINT dpi)
{
    static_assert(sizeof(NONCLIENTMETRICSW) == 504, "the whole record, iPaddedBorderWidth included");
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);

    HWND const controls[] = {g_setup_window.head,   g_setup_window.status, g_setup_window.bar,
                             g_setup_window.cancel, g_setup_window.close,  g_setup_window.launch};
    for (HWND control : controls)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // Only now is the old font no longer selected by any control.
    if (g_setup_window.font)
        DeleteObject(g_setup_window.font);
    g_setup_window.font = font;

    struct placement {
        HWND control;
        layout_control where;
    } const placements[] = {
        {g_setup_window.head, LAYOUT_HEAD},     {g_setup_window.status, LAYOUT_STATUS},
        {g_setup_window.bar, LAYOUT_BAR},       {g_setup_window.cancel, LAYOUT_CANCEL},
        {g_setup_window.launch, LAYOUT_LAUNCH}, {g_setup_window.close, LAYOUT_CLOSE},
    };
    for (const placement& p : placements) {
        pixel_rect r = control_rect(p.where, static_cast<int>(dpi));
        MoveWindow(p.control, r.x, r.y, r.width, r.height, TRUE);
    }
}

static HWND create_control(HWND parent, HINSTANCE instance, const wchar_t* class_name, const wchar_t* text,
                           DWORD style, int id)
{
    return CreateWindowExW(0, class_name, text, style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

// WM_CREATE. g_win is not set yet: work with the handle given.
static void create_controls(HWND window, const CREATESTRUCTW* create)
{
    HINSTANCE instance = create->hInstance;
    g_setup_window.head = create_control(window, instance, L"STATIC", g_heading, WS_CHILD | WS_VISIBLE, 0);
    g_setup_window.status =
        create_control(window, instance, L"STATIC", L"Starting", WS_CHILD | WS_VISIBLE | SS_ENDELLIPSIS, 0);
    g_setup_window.bar = create_control(window, instance, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 0);
    SendMessageW(g_setup_window.bar, PBM_SETRANGE32, 0, 100);
    g_setup_window.cancel = create_control(window, instance, L"BUTTON", L"Cancel",
                                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ID_CANCEL);
    g_setup_window.close =
        create_control(window, instance, L"BUTTON", L"Close Setup", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, ID_CLOSE);
    g_setup_window.launch = create_control(window, instance, L"BUTTON", L"Launch Game",
                                           WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, ID_LAUNCH);
    layout(GetDpiForWindow(window));
}

SIZE scaled_size(UINT dpi)
{
    pixel_size client = client_size(static_cast<int>(dpi));
    RECT frame = {0, 0, client.width, client.height};
    AdjustWindowRectExForDpi(&frame, WINDOW_STYLE, FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// WM_DPICHANGED: takes the suggested position; the size is the client area of
// the layout for dpi in the frame for dpi. Then lays the controls out for dpi.
static void change_dpi(HWND window, UINT dpi, const RECT* suggested)
{
    // The suggested rectangle scales the frame along with the client area, so
    // only its position is taken.
    SIZE size = scaled_size(dpi);
    SetWindowPos(window, nullptr, suggested->left, suggested->top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // A frame other than the one reckoned for the DPI (Wine 10's caption)
    // would leave the client area off: size it once more around the frame in
    // effect.
    pixel_size client = client_size(static_cast<int>(dpi));
    RECT inner;
    GetClientRect(window, &inner);
    if (inner.right != client.width || inner.bottom != client.height) {
        size = size_around_client(window, client);
        SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    layout(dpi);
}

// --- opening and closing --------------------------------------------------------

HWND open_setup_window(HINSTANCE instance, const wchar_t* title, const setup_window_owner* owner)
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
    init_common_controls_ex(&controls);

    // Later attempts find the class registered: the call then fails, harmlessly.
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = wndproc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"KRLauncher";
    RegisterClassW(&window_class);

    g_setup_window.owner = owner;
    // The window takes the DPI of the monitor it opens on, which is not always
    // the system DPI (a scale changed since sign-in; Wine 10 keeps its monitor
    // at 96 whatever LogPixels says), and only a window can be asked it
    // without another library. So it is made hidden on the primary monitor,
    // where it stays once centred, at a size larger than any frame; WM_CREATE
    // lays the controls out for that DPI, and the window is sized and centred
    // for the same one before it shows.
    pixel_size first = client_size(DESIGN_DPI);
    HWND window = CreateWindowExW(0, L"KRLauncher", title, WINDOW_STYLE, 0, 0, first.width, first.height, nullptr,
                                  nullptr, instance, nullptr);
    if (!window)
        return nullptr;
    SIZE size = size_around_client(window, client_size(static_cast<int>(GetDpiForWindow(window))));
    int x = centred_origin(GetSystemMetrics(SM_CXSCREEN), size.cx);
    int y = centred_origin(GetSystemMetrics(SM_CYSCREEN), size.cy);
    SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window, SW_SHOW);
    return window;
}

void close_setup_window(HWND window)
{
    ShowWindow(window, SW_HIDE);
    HWND const controls[] = {g_setup_window.head,   g_setup_window.status, g_setup_window.bar,
                             g_setup_window.cancel, g_setup_window.close,  g_setup_window.launch};
    for (HWND control : controls)
        keep_window(control);
    // Under Wine, out of the desktop's list too, where a walk of the
    // top-level windows would meet it unlinked.
    if (under_wine())
        keep_window(window);
    DestroyWindow(window);
}

// --- behaviour ------------------------------------------------------------------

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
            g_setup_window.owner->stop();
        }
        return;
    }
    if (g_ready || IsWindowEnabled(g_setup_window.cancel))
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

static void on_progress(HWND window)
{
    progress_report shown;
    if (!take_progress(&shown))
        return;  // taken already with an earlier message
    // Not clamped: the bar's own range holds it.
    SendMessageW(g_setup_window.bar, PBM_SETPOS, static_cast<WPARAM>(shown.value), 0);
    taskbar_progress(window, shown.value);
    if (shown.status) {
        SetWindowTextW(g_setup_window.status, shown.status);
        free(shown.status);
    }
}

static void on_cleaned(HWND window)
{
    g_ready = true;
    taskbar_clear(window);
    SetWindowTextW(g_setup_window.head,
                   L"The game is ready.\nFrom now on, Kestrune Zorizu.exe starts it straight away.");
    SetWindowTextW(g_setup_window.status, L"Setup complete.");
    ShowWindow(g_setup_window.cancel, SW_HIDE);
    ShowWindow(g_setup_window.close, SW_SHOW);
    ShowWindow(g_setup_window.launch, SW_SHOW);
    SendMessageW(window, DM_SETDEFID, ID_LAUNCH, 0);
    SetFocus(g_setup_window.launch);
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
    SendMessageW(g_setup_window.bar, PBM_SETPOS, 100, 0);
    taskbar_progress(window, 100);
    SetWindowTextW(g_setup_window.status, L"Removing the setup files");
    EnableWindow(g_setup_window.cancel, FALSE);
    if (!g_setup_window.owner->finish())
        on_cleaned(window);  // removed already: no worker reports it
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
        g_setup_window.default_id = 0;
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
        g_setup_window.default_id = static_cast<int>(wparam);
        return TRUE;
    case DM_GETDEFID:
        return g_setup_window.default_id ? MAKELRESULT(g_setup_window.default_id, DC_HASDEFID) : 0;
    case WM_DESTROY:
        taskbar_release();
        PostQuitMessage(0);
        return 0;
    case WM_SETUP_PROGRESS:
        on_progress(window);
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
