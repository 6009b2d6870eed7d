// Ending windows safely under Wine. Wine 10's server walks a window's
// siblings for ever when asked for them (GetDlgItem, FindWindowEx from a
// window: what screen readers and automation tools do) while DestroyWindow
// holds that window unlinked from its parent. Main thread only: the setup
// window ends here, and its notices, prompts and chooser are watched.
#pragma once

#include <windows.h>

// The message-only window, made at the first call and never destroyed, that
// windows are moved under before their end: what is moved there stays in a
// parent's list to the process's end, whose end frees it in one step. Null
// when it could not be made.
HWND window_keeper();

// Hides the window and moves it under window_keeper(), as a child: a
// top-level window taken by SetParent is activated once, a child never.
// False when it could not be moved.
bool keep_window(HWND window);

// Under Wine: its server is the one with the flaw.
bool under_wine();

// Under Wine, from now on every dialog (class #32770: task dialogs, message
// boxes, the file chooser) destroyed on this thread while the library named
// (the one about to show a dialog: "comctl32.dll", "user32.dll",
// "comdlg32.dll") is Wine's own has its controls and then itself moved under
// window_keeper() first (keep_window). Elsewhere, nothing.
void watch_dialog_ends(const wchar_t* library);
