// Entry point of the launcher: decide the way of this start and take it.
#include <windows.h>

#include "common/install_layout.h"
#include "launcher/setup_lock.h"
#include "launcher/setup_path.h"
#include "startup/game_launch.h"
#include "startup/notice.h"
#include "startup/setup_removal.h"
#include "startup/start_decision.h"
#include "startup/version_files.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // Libraries come from the system folder only, never from the launcher's
    // own: a package extracted into Downloads may sit beside a planted
    // uxtheme.dll. It holds for what is loaded on first use (the common
    // controls and dialogs) and for what those load in turn.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    wchar_t module_path[PATH_UNITS];
    DWORD length = GetModuleFileNameW(nullptr, module_path, PATH_UNITS);
    if (!build_layout(module_path, length))
        return 1;

    // A removal cut short is finished first, unless a setup holds the lock:
    // then a later start does it. The lock is never waited for.
    if (path_exists(g_removing)) {
        if (HANDLE lock = try_setup_lock()) {
            finish_interrupted_removal();
            release_setup_lock(lock);
        }
    }

    // Gather only what this road needs, in this order: the script and the
    // stamps are not looked at when the interpreter is missing.
    start_facts facts = {};
    char installed[VERSION_STAMP_SIZE] = "";
    char setup[VERSION_STAMP_SIZE] = "";
    facts.interpreter_present = path_exists(g_python);
    if (facts.interpreter_present)
        facts.script_present = path_exists(g_script);
    facts.game_present = path_exists(g_exe);
    if (facts.interpreter_present && facts.script_present) {
        installed_version(installed);
        setup_version(setup);
        facts.installed_version = installed;
        facts.setup_version = setup;
    }

    switch (decide_start(facts)) {
    case START_LAUNCH:
        return run_game();
    case START_REMOVE_SETUP_AND_LAUNCH: {
        // A setup that holds the lock may be finishing an update right now.
        HANDLE lock = try_setup_lock();
        if (!lock) {
            information_notice(L"The setup is already running.");
            return 1;
        }
        delete_setup();  // whatever became of the folder, the game starts
        release_setup_lock(lock);  // free before the game starts: it may start this launcher again
        return run_game();
    }
    case START_SETUP:
        return run_setup_path(facts.game_present, instance);
    case START_NOT_SET_UP:
        break;
    }
    error_notice(L"The game is not set up yet, and the setup folder is missing.\n\n"
                 L"Extract the whole Kestrune Zorizu package again (keep the game folder: it has your saves) "
                 L"and start this program.");
    return 1;
}
