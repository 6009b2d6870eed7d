// The setup window while an attempt has one, else none: set and cleared by
// the setup path on the main thread. Notices are owned by it, and the worker
// threads post to it, reading it anew at every post.
#pragma once

#include <windows.h>

extern HWND g_win;
