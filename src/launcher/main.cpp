// Entry point of the launcher: decide the way of this start and take it.
#include <windows.h>

#include "common/install_layout.h"
#include "launcher/setup_path.h"
#include "package/package.h"
#include "startup/game_launch.h"
#include "startup/notice.h"
#include "startup/start_decision.h"
#include "startup/version_files.h"

// Gathers only what the way needs, in this order: the script and the stamps
// are not looked at when the interpreter is missing.
static start_way decide(bool* game_present)
{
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
    *game_present = facts.game_present;
    return decide_start(facts);
}

// The game first: the remains of a removal never hold it up, and their
// removal's disk work waits until the game waits for input, so as not to
// compete with its loading.
static int launch()
{
    HANDLE game = nullptr;
    const int result = run_game(&game);
    if (game && folder_exists(g_removing))
        wait_for_game_start(game);
    remove_remains();
    if (game)
        CloseHandle(game);
    return result;
}

static int not_set_up()
{
    error_notice(L"The game is not set up yet, and the setup folder is missing.\n\n"
                 L"Extract the whole Kestrune Zorizu package again (keep the game folder: it has your saves) "
                 L"and start this program.");
    remove_remains();
    return 1;
}

static int setup_already_running()
{
    information_notice(L"The setup is already running.");
    return 1;
}

// A setup that cannot have the package, not because a setup runs.
static int setup_cannot_start(package_answer answer)
{
    if (answer == PACKAGE_STILL_REMOVING)
        information_notice(L"Another start of this program is still removing the old setup files in this folder.\n\n"
                           L"Start it again in a few minutes.");
    else if (answer == PACKAGE_NO_SETUP_LOCK)
        error_notice(L"The setup cannot start: Windows would not make the lock that lets only one setup run at a "
                     L"time.\n\nRestart Windows and start this program again.");
    else
        error_notice(L"The setup cannot start: Windows would not make the lock that keeps two starts of this "
                     L"folder apart.\n\nRestart Windows and start this program again.");
    return 1;
}

// The way decided again once the package's lock is held: another start may
// have changed the package while this one waited for it.
static int take_way_holding_package(HINSTANCE instance)
{
    bool game_present = false;
    switch (decide(&game_present)) {
    case START_LAUNCH:
        let_go_of_package();
        return launch();
    case START_REMOVE_SETUP_AND_LAUNCH:
        // Set aside (or removed where it is), and the lock let go of before
        // the game: the game may start this launcher again.
        move_setup_out();
        let_go_of_package();
        return launch();
    case START_SETUP: {
        const package_answer answer = claim_setup();
        if (answer == PACKAGE_HELD)
            return run_setup_path(game_present, instance);
        return answer == PACKAGE_SETUP_RUNS ? setup_already_running() : setup_cannot_start(answer);
    }
    case START_NOT_SET_UP:
        let_go_of_package();
        return not_set_up();
    }
    let_go_of_package();
    return 1;
}

// The leftover setup folder goes under the package's lock; without the lock
// the game starts all the same and the folder waits for a later start.
static int remove_setup_and_launch(HINSTANCE instance)
{
    const package_answer answer = take_package(REMOVAL_WAIT_MS);
    if (answer == PACKAGE_HELD)
        return take_way_holding_package(instance);
    return answer == PACKAGE_SETUP_RUNS ? setup_already_running() : launch();
}

static int setup(HINSTANCE instance)
{
    const package_answer answer = take_package(REMOVAL_WAIT_MS);
    if (answer == PACKAGE_HELD)
        return take_way_holding_package(instance);
    return answer == PACKAGE_SETUP_RUNS ? setup_already_running() : setup_cannot_start(answer);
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
    open_package();

    bool game_present = false;
    switch (decide(&game_present)) {
    case START_LAUNCH:
        return launch();
    case START_REMOVE_SETUP_AND_LAUNCH:
        return remove_setup_and_launch(instance);
    case START_SETUP:
        return setup(instance);
    case START_NOT_SET_UP:
        return not_set_up();
    }
    return 1;
}
