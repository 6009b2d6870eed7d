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

// How long a start waits for another start's removal of this package's setup
// folder (it holds the package's lock), and how often it looks meanwhile
// whether the way has changed.
constexpr DWORD REMOVAL_WAIT_MS = 60000;
constexpr DWORD LOOK_AGAIN_MS = 20;

// The way of this start; on the ways that change the package, under its lock.
struct start_plan {
    start_way way;
    bool game_present;
    HANDLE lock;  // the package's lock, held; or null
    bool refused;  // a setup of this package runs
};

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

static bool changes_the_package(start_way way)
{
    return way == START_REMOVE_SETUP_AND_LAUNCH || way == START_SETUP;
}

// Decides the way, and for a way that changes the package decides it again
// under the package's lock. A lock held by a setup of this package refuses
// the start; one held by another start's removal is waited for, within a
// bound, while the way is looked at again: once that start has set the setup
// folder aside, this one only starts the game.
static start_plan plan_start(HANDLE package)
{
    start_plan plan = {};
    plan.way = decide(&plan.game_present);
    if (!changes_the_package(plan.way))
        return plan;
    HANDLE lock = open_package_lock(package);
    if (!lock) {
        plan.refused = true;
        return plan;
    }
    const DWORD waiting_since = GetTickCount();
    for (DWORD wait = 0;; wait = LOOK_AGAIN_MS) {
        if (take_lock(lock, wait)) {
            plan.lock = lock;
            plan.way = decide(&plan.game_present);
            return plan;
        }
        if (package_setup_runs(package)) {
            plan.refused = true;
            break;
        }
        plan.way = decide(&plan.game_present);
        if (!changes_the_package(plan.way))
            break;
        if (GetTickCount() - waiting_since >= REMOVAL_WAIT_MS) {
            // A removal that long: the leftover stays for a later start.
            if (plan.way == START_REMOVE_SETUP_AND_LAUNCH)
                plan.way = START_LAUNCH;
            else
                plan.refused = true;
            break;
        }
    }
    CloseHandle(lock);
    return plan;
}

// The remains of an interrupted removal, after the way's own work, under the
// package's lock. Under a setup of this package they wait for a later start.
// Held by another start's removal, the lock is waited for, within the bound:
// that removal may have left what this start was reading meanwhile (the
// version header, open without delete sharing). A game just started is let
// get going first: the removal's disk work would compete with its loading.
static void finish_remains(HANDLE package, HANDLE lock, HANDLE game)
{
    if (!lock && !folder_exists(g_removing))
        return;
    if (game)
        wait_for_game_start(game);
    if (!lock) {
        HANDLE waited = open_package_lock(package);
        const DWORD waiting_since = GetTickCount();
        while (waited && !take_lock(waited, LOOK_AGAIN_MS)) {
            if (package_setup_runs(package) || !folder_exists(g_removing) ||
                GetTickCount() - waiting_since >= REMOVAL_WAIT_MS) {
                CloseHandle(waited);
                waited = nullptr;
            }
        }
        lock = waited;
    }
    if (!lock)
        return;
    remove_remains(package);
    release_setup_lock(lock);
}

// The game first: the remains of an interrupted removal never hold it up.
static int launch(HANDLE package, HANDLE lock)
{
    HANDLE game = nullptr;
    const int result = run_game(&game);
    finish_remains(package, lock, game);
    if (game)
        CloseHandle(game);
    return result;
}

// The leftover setup folder is set aside as setup.removing, the game starts,
// and only then are the remains removed, under the lock, as a start removes
// those of an interrupted removal: the game never waits for the removal.
// Where the rename is refused the folder is removed where it is, before the
// game, and the lock is let go of first: the game may start this launcher
// again.
static int remove_setup_and_launch(HANDLE package, HANDLE lock)
{
    if (set_setup_aside(package))
        return launch(package, lock);
    remove_setup_where_it_is(package);
    release_setup_lock(lock);
    return run_game();
}

static int not_set_up(HANDLE package, HANDLE lock)
{
    error_notice(L"The game is not set up yet, and the setup folder is missing.\n\n"
                 L"Extract the whole Kestrune Zorizu package again (keep the game folder: it has your saves) "
                 L"and start this program.");
    finish_remains(package, lock, nullptr);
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
    // Opened once: its identity names the lock, and the removal works in it.
    // Left to the end of the process.
    HANDLE package = open_package_folder();

    const start_plan plan = plan_start(package);
    if (plan.refused)
        return setup_already_running();
    switch (plan.way) {
    case START_LAUNCH:
        return launch(package, plan.lock);
    case START_REMOVE_SETUP_AND_LAUNCH:
        return remove_setup_and_launch(package, plan.lock);
    case START_SETUP:
        return run_setup_path(plan.game_present, instance, package, plan.lock);
    case START_NOT_SET_UP:
        return not_set_up(package, plan.lock);
    }
    return 1;
}
