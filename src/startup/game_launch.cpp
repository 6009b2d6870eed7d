#include "startup/game_launch.h"

#include <windows.h>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/process_start.h"
#include "startup/argument_tail.h"
#include "startup/notice.h"

// The game's command line: the path and the launcher's own arguments.
constexpr int GAME_COMMAND_UNITS = 4096;

// Room for the fixed words, a 10-digit error code and a 2047-unit path.
constexpr int GAME_NOTICE_UNITS = 2176;

int run_game(HANDLE* game)
{
    if (game)
        *game = nullptr;
    wchar_t command[GAME_COMMAND_UNITS];  // writable, as CreateProcessW wants it
    // The space stays when there are no arguments: games may rely on the exact line.
    format_text(command, GAME_COMMAND_UNITS, L"\"%ls\" %ls", g_exe, argument_tail(GetCommandLineW()));
    AllowSetForegroundWindow(ASFW_ANY);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!start_process(g_exe, command, FALSE, 0, g_game, &startup, &process)) {
        DWORD error = GetLastError();
        wchar_t text[GAME_NOTICE_UNITS];
        format_text(text, GAME_NOTICE_UNITS, L"The game could not be started (error %lu):\n%ls", error, g_exe);
        error_notice(text);
        return 1;
    }
    CloseHandle(process.hThread);
    if (game)
        *game = process.hProcess;
    else
        CloseHandle(process.hProcess);
    return 0;
}

void wait_for_game_start(HANDLE game)
{
    // A game that never waits for input (no window yet, a console program)
    // is not waited for past this.
    constexpr DWORD GAME_START_WAIT_MS = 10000;
    WaitForInputIdle(game, GAME_START_WAIT_MS);
}
