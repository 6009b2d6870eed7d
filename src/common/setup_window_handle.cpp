/*
 * Holds the one shared window handle, null at program start.
 */
#include "common/setup_window_handle.h"

HWND g_win;
