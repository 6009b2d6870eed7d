// Private messages that the worker threads post to the setup window (g_win).
#pragma once

#include <windows.h>

// A progress report waits in the slot (progress_slot.h): take it from
// there. No parameters.
constexpr UINT WM_SETUP_PROGRESS = WM_APP + 1;
// wParam: the setup child's exit code (32-bit unsigned). lParam: 0.
constexpr UINT WM_SETUP_EXITED = WM_APP + 2;
// The setup folder removal has run. No parameters.
constexpr UINT WM_SETUP_CLEANED = WM_APP + 3;
