#include "common/window_end.h"

#include <cstring>

// The main thread's alone: the keeper and the hook belong to the thread that
// shows the windows.
static struct {
    HWND keeper;                    // message-only: windows go under it before their end
    HHOOK dialog_hook;              // the watch of dialogs' ends, set once
    const wchar_t* dialog_library;  // the library whose dialog is about to show
} g_window_end;

HWND window_keeper()
{
    if (!g_window_end.keeper)
        g_window_end.keeper =
            CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    return g_window_end.keeper;
}

bool under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// One of Wine's own libraries: Wine's build tool writes this mark into each,
// where a native library has its stub program.
static bool wine_builtin(HMODULE module)
{
    return module && std::memcmp(reinterpret_cast<const char*>(module) + 0x40, "Wine builtin DLL", 16) == 0;
}

bool keep_window(HWND window)
{
    HWND holder = window_keeper();
    if (!holder)
        return false;
    ShowWindow(window, SW_HIDE);
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (!(style & WS_CHILD))
        SetWindowLongPtrW(window, GWL_STYLE, (style | WS_CHILD) & ~static_cast<LONG_PTR>(WS_POPUP));
    return SetParent(window, holder) != nullptr;
}

// A dialog of Wine's own code about to be destroyed: its controls and itself
// go under the keeper.
static void keep_dialog(HWND dialog)
{
    // Only a library of Wine's own: a native one may still work with its
    // windows after this, as Windows' task dialog does with its inside.
    const ATOM DIALOG_CLASS = 32770;
    if (GetClassLongPtrW(dialog, GCW_ATOM) != DIALOG_CLASS || GetAncestor(dialog, GA_PARENT) == g_window_end.keeper ||
        !g_window_end.dialog_library || !wine_builtin(GetModuleHandleW(g_window_end.dialog_library)))
        return;
    // Bounded: a child that cannot be moved stays first.
    for (int i = 0; i < 1024; ++i) {
        HWND child = GetWindow(dialog, GW_CHILD);
        if (!child || !keep_window(child))
            break;
    }
    keep_window(dialog);
}

static LRESULT CALLBACK on_window_event(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HCBT_DESTROYWND)
        keep_dialog(reinterpret_cast<HWND>(wparam));
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void watch_dialog_ends(const wchar_t* library)
{
    g_window_end.dialog_library = library;
    // Only under Wine, whose server has the flaw: on Windows the system's
    // dialogs end as they always have, untouched.
    if (!g_window_end.dialog_hook && under_wine())
        g_window_end.dialog_hook = SetWindowsHookExW(WH_CBT, on_window_event, nullptr, GetCurrentThreadId());
}
