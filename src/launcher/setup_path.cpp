#include "launcher/setup_path.h"

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/messages.h"
#include "common/system_calls.h"
#include "launcher/free_space.h"
#include "launcher/setup_log.h"
#include "launcher/setup_outcome.h"
#include "package/package.h"
#include "setup/disc_image.h"
#include "setup/reader.h"
#include "setup/setup_child.h"
#include "setup/setup_state.h"
#include "setup/window_post.h"
#include "startup/game_launch.h"
#include "startup/notice.h"
#include "startup/version_files.h"
#include "window/setup_window.h"

constexpr int PREPARE_NOTICE_UNITS = 2048;
constexpr int FAILED_NOTICE_UNITS = 4096;
// How long a teardown after a broken message loop waits for the reader once
// the setup is stopped: its read is ended, and its waits after that (the read's
// cancel, the setup's end, the job's emptying) have bounds of their own that
// add up to less.
constexpr DWORD READER_END_MS = 20000;
// How long a teardown waits for the cleanup thread. After its report only its
// return is left; after a broken message loop its removal may still run,
// bounded by the tree's size alone: a minute is many times a setup folder's
// removal (docs/performance.md), and a longer one keeps the package's lock.
constexpr DWORD CLEANUP_END_MS = 60000;

static const wchar_t FIRST_BUILD_HEADING[] =
    L"Building the game from your disc image. This takes a few minutes and is needed only once.";

HANDLE g_cleanup;

// An attempt either ends the setup path early (exit code 1, after its own
// notice if any) or ends with an outcome.
enum attempt_end { ATTEMPT_ENDED_EARLY, ATTEMPT_DECIDED };

static bool game_exe_exists()
{
    return path_exists(g_exe);
}

// Log, free space: false after the notice when the attempt cannot run.
static bool prepare(double required_gb)
{
    wchar_t text[PREPARE_NOTICE_UNITS];
    g_log = make_setup_log(g_game);
    if (g_log == INVALID_HANDLE_VALUE) {
        format_text(text, PREPARE_NOTICE_UNITS,
                    L"This folder cannot be written to:\n%ls\n\nMove the Kestrune Zorizu folder somewhere you can "
                    L"write to (for example Documents or another drive; not Program Files) and start it again.",
                    g_root);
        error_notice(text);
        return false;
    }
    ULARGE_INTEGER available = {};
    // A volume that cannot be asked is not held against the setup.
    if (GetDiskFreeSpaceExW(g_root, &available, nullptr, nullptr) &&
        space_too_small(required_gb, available.QuadPart)) {
        free_space_text(text, PREPARE_NOTICE_UNITS, required_gb, available.QuadPart);
        error_notice(text);
        return false;  // the empty log stays open until the process ends
    }
    return true;
}

static void build_heading(bool game_present)
{
    if (!game_present) {
        format_text(g_heading, HEADING_UNITS, L"%ls", FIRST_BUILD_HEADING);
        return;
    }
    char version[VERSION_STAMP_SIZE];
    setup_version(version);  // read anew: the package may have changed since the last attempt
    format_text(g_heading, HEADING_UNITS,
                L"Updating Kestrune Zorizu to version %hs.\nYour saves and settings are kept. This takes a few "
                L"minutes.",
                version);
}

// Runs the main thread's messages until the setup window is gone. False when
// message retrieval failed instead.
static bool run_message_loop()
{
    MSG msg;
    BOOL got;
    while ((got = g_system_calls.get_message(&msg, nullptr, 0, 0)) > 0) {
        // g_win is read anew: it becomes none once the window is destroyed.
        if (!IsDialogMessageW(g_win, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return got == 0;
}

static void close_log()
{
    CloseHandle(g_log);
    g_log = INVALID_HANDLE_VALUE;
}

// Removes the setup folder after a setup that succeeded, then tells the window.
static DWORD WINAPI cleanup_thread(LPVOID)
{
    delete_setup();  // whatever it achieved, the window becomes ready
    post_to_window(WM_SETUP_CLEANED, 0, 0);
    return 0;
}

static bool finish_setup()
{
    g_cleanup = g_system_calls.create_thread(nullptr, 0, cleanup_thread, nullptr, 0, nullptr);
    if (g_cleanup)
        return true;
    // Without the worker the window would stay in the removing state for good,
    // deaf to every close request: the folder is removed here instead.
    delete_setup();
    return false;
}

const setup_window_owner SETUP_PATH_OWNER = {stop_setup, finish_setup};

// Waits up to ms for a worker thread of the attempt that was started (or
// none); true once it has ended.
static bool thread_ended(HANDLE thread, DWORD ms)
{
    return !thread || WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

// The cleanup thread's handle, once it has ended.
static void close_cleanup()
{
    if (g_cleanup)
        CloseHandle(g_cleanup);
    g_cleanup = nullptr;
}

static void end_attempt()
{
    g_win = nullptr;
    close_log();
    close_attempt();  // its exit report was the reader's last act; the job's close ends what the setup left
    // The window closes only once the removal has reported, the cleanup
    // thread's last act.
    if (thread_ended(g_cleanup, CLEANUP_END_MS))
        close_cleanup();
}

// The loop broke down with the window and perhaps the child still there. The
// setup is stopped as a confirmed stop would, then the reader and the
// removal after a finished setup are given time to finish, so that neither
// writes to a closed log, changes flags behind the outcome's back or posts to
// a window handle that changes under it. False when one did not finish: g_win
// then keeps the dead handle and the attempt's handles are left open, better
// leaked than misused.
static bool end_broken_attempt()
{
    // The workers' posts fail from here on. g_win keeps the dead handle until
    // they are done: a post to none would go to the poster's own queue.
    if (IsWindow(g_win))
        close_setup_window(g_win);
    stop_setup();
    const bool reader_done = thread_ended(g_reader, READER_END_MS);
    // The package's lock is not let go of beneath the removal either way
    // (package.h).
    const bool cleanup_done = thread_ended(g_cleanup, CLEANUP_END_MS);
    // What the dead window left queued: its quit message, which would end the
    // next notice at once.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    if (!reader_done || !cleanup_done)
        return false;
    g_win = nullptr;
    close_cleanup();
    close_log();
    close_attempt();
    return true;
}

// One attempt with the current image. On ATTEMPT_DECIDED, *outcome says how it ended.
static attempt_end run_setup(const disc_choice& choice, const wchar_t* title, bool game_present, HINSTANCE instance,
                             setup_outcome* outcome)
{
    reset_setup_state();
    CreateDirectoryW(g_game, nullptr);  // may exist already; a failure shows as the log's
    if (!prepare(choice.required_gb))
        return ATTEMPT_ENDED_EARLY;
    build_heading(game_present);
    g_win = open_setup_window(instance, title, &SETUP_PATH_OWNER);
    if (!g_win)
        return ATTEMPT_ENDED_EARLY;
    if (!start_setup(choice.image)) {
        close_setup_window(g_win);  // after its notice, which the window owns
        return ATTEMPT_ENDED_EARLY;
    }
    bool settled = true;
    if (run_message_loop())
        end_attempt();
    else
        settled = end_broken_attempt();

    *outcome = decide_outcome({g_cancelled, g_ready, g_image_error, g_exit}, game_exe_exists);
    if (!settled && *outcome == OUTCOME_IMAGE_REJECTED)
        *outcome = OUTCOME_FAILED;  // no new attempt beside a reader that never ended
    if (*outcome == OUTCOME_FAILED) {
        wchar_t text[FAILED_NOTICE_UNITS];
        format_text(text, FAILED_NOTICE_UNITS, L"The setup did not finish:\n\n%ls\n\nThe details are in game\\setup.log.",
                    g_error[0] ? g_error : L"it stopped unexpectedly.");
        message(text, MB_ICONERROR);
    }
    return ATTEMPT_DECIDED;
}

int run_setup_path(bool game_present, HINSTANCE instance)
{
    remove_remains();  // of an interrupted removal, before anything else
    disc_choice choice;
    if (!select_iso(&choice))
        return 1;
    const wchar_t* title = game_present ? L"Kestrune Zorizu update" : L"Kestrune Zorizu setup";
    for (;;) {
        setup_outcome outcome;
        if (run_setup(choice, title, game_present, instance, &outcome) == ATTEMPT_ENDED_EARLY)
            return 1;
        switch (outcome) {
        case OUTCOME_COMPLETE:
            // Free before the game starts: the game may start this launcher again.
            let_go_of_package();
            return g_launch_game ? run_game() : 0;
        case OUTCOME_IMAGE_REJECTED:
            if (ask_other_iso(&choice))
                continue;
            return 1;
        case OUTCOME_CANCELLED:
        case OUTCOME_FAILED:
            return 1;
        }
    }
}
