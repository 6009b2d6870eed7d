// The setup window of a setup attempt: opening it, its six controls and their
// DPI-scaled layout, and its window procedure. Main thread only, except
// cleanup_thread.
#pragma once

#include <windows.h>

constexpr int ID_CANCEL = 100;
constexpr int ID_CLOSE = 101;
constexpr int ID_LAUNCH = 102;

extern HWND g_head;
extern HWND g_status;
extern HWND g_bar;
extern HWND g_cancel;
extern HWND g_close;
extern HWND g_launch;
// Font of the six controls for the current DPI. Outlives the window; the next
// layout deletes it once every control has switched to its successor.
extern HFONT g_font;

// Registers the class "KRLauncher" on the first call of the process, then
// creates the window hidden (WM_CREATE makes the controls, heading from
// g_heading), sizes it for its own DPI, centres it on the primary screen and
// shows it. Returns the window, or null when it could not be created; the
// caller stores it in g_win.
HWND open_setup_window(HINSTANCE instance, const wchar_t* title);

// Hides the window, moves its controls (hidden) under window_keeper(), under
// Wine the window itself too, then destroys the window: every end of the
// setup window goes through here. Wine 10's server walks a window's siblings
// for ever when asked for them (GetDlgItem, FindWindowEx from a window: what
// screen readers and automation tools do) between DestroyWindow unlinking
// that window and freeing it (common/window_end.h); a moved control stays in
// a parent's list all along, and the window destroyed has none left.
void close_setup_window(HWND window);

// Sets the six controls' font and positions for dpi.
void layout(UINT dpi);

// Parts of wndproc: WM_CREATE, WM_GETDPISCALEDSIZE and WM_DPICHANGED.
void create_controls(HWND window, const CREATESTRUCTW* create);
// The window's size at dpi: the client area of the layout for that dpi inside
// the frame the platform reckons for the window's style at that dpi.
SIZE scaled_size(UINT dpi);
// Takes the suggested position; the size is the client area of the layout
// for dpi in the frame for dpi. Then lays the controls out for dpi.
void change_dpi(HWND window, UINT dpi, const RECT* suggested);

LRESULT CALLBACK wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Removes the setup folder (delete_setup), then posts WM_SETUP_CLEANED to
// g_win.
DWORD WINAPI cleanup_thread(LPVOID);

// The cleanup thread once started, kept so that the attempt's end can wait
// for it; closed by the setup path. Main thread.
extern HANDLE g_cleanup;
