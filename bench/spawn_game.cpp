// Baseline for the launch benchmark: starts game\Kestrune Zorizu.exe beside
// itself, as the launcher does, and nothing else. Built a second time with
// ALLOW_FOREGROUND, which adds the one user32 call of the launch path.
#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t folder[2048];
    DWORD length = GetModuleFileNameW(nullptr, folder, 2048);
    if (length == 0 || length >= 2048)
        return 1;
    *wcsrchr(folder, L'\\') = L'\0';
    wchar_t game_folder[2048];
    wchar_t game[2048];
    wchar_t line[4096];
    _snwprintf(game_folder, 2048, L"%ls\\game", folder);
    _snwprintf(game, 2048, L"%ls\\Kestrune Zorizu.exe", game_folder);
    _snwprintf(line, 4096, L"\"%ls\" ", game);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
#ifdef ALLOW_FOREGROUND
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    if (!CreateProcessW(game, line, nullptr, nullptr, FALSE, 0, nullptr, game_folder, &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
