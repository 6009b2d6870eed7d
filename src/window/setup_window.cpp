#include "window/setup_window.h"

#include "common/setup_state.h"
#include "common/system_library.h"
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
    pixel_size client = client_size(static_cast<int>(GetDpiForWindow(window)));
    // The frame as the window has it: Wine 10 draws the caption of a window
    // at 96 with the system DPI's metrics, taller than AdjustWindowRectExForDpi
    // reckons for 96.
    RECT outer, inner;
    GetWindowRect(window, &outer);
    GetClientRect(window, &inner);
    int width = client.width + (outer.right - outer.left) - inner.right;
    int height = client.height + (outer.bottom - outer.top) - inner.bottom;
    int x = centred_origin(GetSystemMetrics(SM_CXSCREEN), width);
    int y = centred_origin(GetSystemMetrics(SM_CYSCREEN), height);
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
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

// WM_DPICHANGED: the suggested rectangle decides the new size.
void change_dpi(HWND window, UINT dpi, const RECT* suggested)
{
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    layout(dpi);
}
