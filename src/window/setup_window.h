// The setup window of a setup attempt: its six controls and their DPI-scaled
// layout, and its behaviour (close requests and the stop question, the
// buttons, progress on the bar and the taskbar button, the setup child's
// end). Stopping the setup and removing the setup folder it asks of its
// owner. Main thread only.
#pragma once

#include <windows.h>

constexpr int ID_CANCEL = 100;
constexpr int ID_CLOSE = 101;
constexpr int ID_LAUNCH = 102;

// What the window asks of the one that opened it (the setup path).
struct setup_window_owner {
    // The user confirmed the stop: ends the setup. The reader's report of the
    // end follows, and closes the window.
    void (*stop)();
    // The setup succeeded: removes the setup folder. True while a worker
    // removes it, which posts WM_SETUP_CLEANED when done; false once it has
    // been removed here.
    bool (*finish)();
};

// The window's controls and state, one window at a time: main thread only.
struct setup_window_state {
    HWND head;
    HWND status;
    HWND bar;
    HWND cancel;
    HWND close;
    HWND launch;
    // Font of the six controls for the current DPI. Outlives the window; the
    // next layout deletes it once every control has switched to its successor.
    HFONT font;
    // The default button as DM_SETDEFID set it: a plain window keeps no such
    // record, and IsDialogMessageW asks for it with DM_GETDEFID. 0 while none.
    int default_id;
    const setup_window_owner* owner;
};
extern setup_window_state g_setup_window;

// Registers the class "KRLauncher" on the first call of the process, then
// creates the window hidden (WM_CREATE makes the controls, heading from
// g_heading), sizes it for its own DPI, centres it on the primary screen and
// shows it. owner must outlive the window. Returns the window, or null when
// it could not be created; the caller stores it in g_win.
HWND open_setup_window(HINSTANCE instance, const wchar_t* title, const setup_window_owner* owner);

// Hides the window, moves its controls (hidden) under window_keeper(), under
// Wine the window itself too, then destroys the window: every end of the
// setup window goes through here. Wine 10's server walks a window's siblings
// for ever when asked for them (GetDlgItem, FindWindowEx from a window: what
// screen readers and automation tools do) between DestroyWindow unlinking
// that window and freeing it (common/window_end.h); a moved control stays in
// a parent's list all along, and the window destroyed has none left.
void close_setup_window(HWND window);

// The window's size at dpi: the client area of the layout for that dpi inside
// the frame the platform reckons for the window's style at that dpi.
SIZE scaled_size(UINT dpi);

LRESULT CALLBACK wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
