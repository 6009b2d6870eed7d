#include "window/setup_window.h"

#include "common/system_library.h"
#include "common/window_end.h"
#include "setup/setup_state.h"
#include "window/window_geometry.h"

HWND g_head;
HWND g_status;
HWND g_bar;
HWND g_cancel;
HWND g_close;
HWND g_launch;
HFONT g_font;

// Filled and registered at the first attempt; a set window procedure marks
// the registration as done, so later attempts reuse the class.
static WNDCLASSW wc;

static const DWORD WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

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

HWND open_setup_window(HINSTANCE instance, const wchar_t* title)
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
    init_common_controls_ex(&controls);

    if (!wc.lpfnWndProc) {
        wc.lpfnWndProc = wndproc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"KRLauncher";
        RegisterClassW(&wc);
    }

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

static HWND create_control(HWND parent, HINSTANCE instance, const wchar_t* class_name, const wchar_t* text,
                           DWORD style, int id)
{
    return CreateWindowExW(0, class_name, text, style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

// g_win is not set yet during WM_CREATE: work with the handle given.
void create_controls(HWND window, const CREATESTRUCTW* create)
{
    HINSTANCE instance = create->hInstance;
    g_head = create_control(window, instance, L"STATIC", g_heading, WS_CHILD | WS_VISIBLE, 0);
    g_status = create_control(window, instance, L"STATIC", L"Starting", WS_CHILD | WS_VISIBLE | SS_ENDELLIPSIS, 0);
    g_bar = create_control(window, instance, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 0);
    SendMessageW(g_bar, PBM_SETRANGE32, 0, 100);
    g_cancel = create_control(window, instance, L"BUTTON", L"Cancel",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ID_CANCEL);
    g_close = create_control(window, instance, L"BUTTON", L"Close Setup", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                             ID_CLOSE);
    g_launch = create_control(window, instance, L"BUTTON", L"Launch Game", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              ID_LAUNCH);
    layout(GetDpiForWindow(window));
}

void layout(UINT dpi)
{
    static_assert(sizeof(NONCLIENTMETRICSW) == 504, "the whole record, iPaddedBorderWidth included");
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);

    HWND const controls[] = {g_head, g_status, g_bar, g_cancel, g_close, g_launch};
    for (HWND control : controls)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // Only now is the old font no longer selected by any control.
    if (g_font)
        DeleteObject(g_font);
    g_font = font;

    struct placement {
        HWND control;
        layout_control where;
    } const placements[] = {
        {g_head, LAYOUT_HEAD},     {g_status, LAYOUT_STATUS}, {g_bar, LAYOUT_BAR},
        {g_cancel, LAYOUT_CANCEL}, {g_launch, LAYOUT_LAUNCH}, {g_close, LAYOUT_CLOSE},
    };
    for (const placement& p : placements) {
        pixel_rect r = control_rect(p.where, static_cast<int>(dpi));
        MoveWindow(p.control, r.x, r.y, r.width, r.height, TRUE);
    }
}

void close_setup_window(HWND window)
{
    ShowWindow(window, SW_HIDE);
    HWND const controls[] = {g_head, g_status, g_bar, g_cancel, g_close, g_launch};
    for (HWND control : controls)
        keep_window(control);
    // Under Wine, out of the desktop's list too, where a walk of the
    // top-level windows would meet it unlinked.
    if (under_wine())
        keep_window(window);
    DestroyWindow(window);
}

SIZE scaled_size(UINT dpi)
{
    pixel_size client = client_size(static_cast<int>(dpi));
    RECT frame = {0, 0, client.width, client.height};
    AdjustWindowRectExForDpi(&frame, WINDOW_STYLE, FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void change_dpi(HWND window, UINT dpi, const RECT* suggested)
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
