// The positive control of the planted-library tests: the launcher's first
// uses, in its order, by a program that does not guard its search path. It
// never calls SetDefaultDllDirectories and loads the common controls, the
// common dialogs and COM by their plain names ahead of their first uses, as an
// ordinary import or a delay-load helper does, so its own folder is searched
// before the system folder. A library planted under a name that is loaded at
// one of these moments is loaded by this probe.
// Exit code: 0 once the window was closed, 1 when the prompt or the chooser
// was declined or the window could not be created, 3 when nobody closed the
// window within a minute.
#include <windows.h>

#include <cwchar>

#include "setup/disc_image.h"
#include "setup/setup_state.h"
#include "launcher/setup_path.h"
#include "window/setup_window.h"

#include "probe_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The disc prompt (the common controls), then the file chooser (the
    // common dialogs).
    LoadLibraryW(L"comctl32.dll");
    LoadLibraryW(L"comdlg32.dll");
    if (!ask_iso())
        return 1;

    // The taskbar button's COM comes when the window learns that its button exists.
    LoadLibraryW(L"ole32.dll");
    wcscpy(g_heading, L"Building the game from your disc image.");
    g_win = open_setup_window(instance, L"Kestrune Zorizu setup", &SETUP_PATH_OWNER);
    if (!g_win)
        return 1;
    return run_probe_window(g_win);
}
