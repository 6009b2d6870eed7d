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

static int not_set_up()
{
    error_notice(L"The game is not set up yet, and the setup folder is missing.\n\n"
                 L"Extract the whole Kestrune Zorizu package again (keep the game folder: it has your saves) "
                 L"and start this program.");
    return 1;
}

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

    const start_way way = decide_start(facts);
    if (way == START_SETUP)
        return run_setup_path(facts.game_present, instance);  // it takes its locks itself

    // This package's lock, the one place a start takes it: for a setup
    // folder to remove, or for the remains of an interrupted removal. Never
    // waited for; the plain launch takes none.
    HANDLE lock = nullptr;
    if (way == START_REMOVE_SETUP_AND_LAUNCH || path_exists(g_removing)) {
        lock = try_package_lock(g_root);
        // A setup of this package may be finishing an update right now: its
        // folder is not a leftover yet.
        if (!lock && way == START_REMOVE_SETUP_AND_LAUNCH)
            return setup_already_running();
    }
    if (way == START_REMOVE_SETUP_AND_LAUNCH) {
        delete_setup();  // remains of an earlier removal first; whatever becomes of the folder, the game starts
        release_setup_lock(lock);  // free before the game starts: it may start this launcher again
        return run_game();
    }
    const int result = way == START_LAUNCH ? run_game() : not_set_up();
    // The game first: the remains of an interrupted removal never hold it up.
    // Under a setup of this package they wait for a later start.
    if (lock) {
        finish_interrupted_removal();
        release_setup_lock(lock);
    }
    return result;
}
