// The positive control of the planted-library tests: the launcher's first
// uses, in its order, by a program that does not guard its search path. It
// never calls SetDefaultDllDirectories and loads the common controls, the
// common dialogs and COM by their plain names before each first use, as an
// ordinary import or a delay-load helper does, so its own folder is searched
// before the system folder. A library planted under a name that is loaded at
// one of these moments is loaded by this probe.
// Exit code: 0 once the window was closed, 1 when the prompt or the chooser
// was declined or the window could not be created, 3 when nobody closed the
// window within a minute.
#include <windows.h>

#include <cwchar>

#include "common/setup_state.h"
#include "common/system_library.h"
#include "startup/notice.h"
#include "window/setup_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    LoadLibraryW(L"comctl32.dll");
    if (!disc_prompt(L"No disc image was found."))
        return 1;

    LoadLibraryW(L"comdlg32.dll");
    wchar_t image[MAX_PATH] = L"";
    OPENFILENAMEW chooser = {};
    chooser.lStructSize = sizeof chooser;
    chooser.lpstrFilter = L"Disc images (*.iso)\0*.iso\0All files (*.*)\0*.*\0";
    chooser.lpstrFile = image;
    chooser.nMaxFile = MAX_PATH;
    chooser.lpstrTitle = L"Choose your Kestrune (USA) disc image";
    chooser.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!get_open_file_name(&chooser))
        return 1;

    // The taskbar button's COM comes when the window learns that its button exists.
    LoadLibraryW(L"ole32.dll");
    wcscpy(g_heading, L"Building the game from your disc image.");
    g_win = open_setup_window(instance, L"Kestrune Zorizu setup");
    if (!g_win)
        return 1;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return 0;
            if (!IsDialogMessageW(g_win, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    return 3;
}
