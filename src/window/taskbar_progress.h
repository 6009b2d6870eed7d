// The setup's progress on the window's taskbar button (ITaskbarList3). Only a
// courtesy: when COM or the interface cannot be had, nothing is shown there
// and the window behaves as before. Main thread only.
#pragma once

#include <windows.h>
#include <objbase.h>

// The message the shell sends once the window's button exists; 0 before the
// first window registered it.
extern UINT g_taskbar_created;

// At WM_CREATE: registers the button-created message.
void taskbar_watch();
// The button now exists: gets the interface (COM is first started here), or
// on a new button (the shell restarted) shows again what the old one showed.
void taskbar_button_created(HWND window);
// The button follows the bar: percent clamped to 0..100.
void taskbar_progress(HWND window, INT_PTR percent);
// No progress on the button any more.
void taskbar_clear(HWND window);
// At WM_DESTROY: releases the interface and ends COM on this thread.
void taskbar_release();
