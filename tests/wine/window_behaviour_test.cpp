// In-process tests of the setup window's behaviour: every transition of its
// state table, driven by the private messages and commands that the workers
// and the user send, the stop question, and the removal of the setup folder.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "common/window_end.h"
#include "setup/progress_slot.h"
#include "setup/reader.h"
#include "setup/setup_child.h"
#include "setup/window_post.h"
#include "setup_window_fixture.h"
#include "support/bounded_thread.h"
#include "support/driver.h"
#include "support/end_watch.h"
#include "support/failing_starts.h"
#include "support/notice_answer.h"
#include "support/recorded_process.h"
#include "support/replaced_call.h"
#include "window/setup_window.h"

namespace {

// Polls another thread's control text (the main thread answers while in a modal loop).
bool wait_for_text(HWND control, const std::wstring& text, unsigned timeout_ms)
{
    // GetTickCount wraps after about 49.7 days; the unsigned subtraction below still gives the
    // elapsed time across the wrap, so keep both values DWORD.
    DWORD start = GetTickCount();
    // The text is compared before the clock is looked at, so a text that is already there succeeds
    // even with a timeout of 0.
    while (window_text(control) != text) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        Sleep(20);
    }
    return true;
}

using SetupWindowStates = SetupWindowTest;

// --- starting and running -------------------------------------------------

struct close_way {
    const char* name;
    UINT message;
    int command;  // for WM_COMMAND
};
// The two ways a user asks to stop. The name becomes the suffix of the test's name; the command is
// read only for the WM_COMMAND row.
const close_way close_ways[] = {
    {"close_box", WM_CLOSE, 0},
    {"cancel_button", WM_COMMAND, ID_CANCEL},
};

// Runs the same expectations for the close box and the Cancel button, so the two cannot drift
// apart in behaviour.
class CloseRequest : public SetupWindowTest, public testing::WithParamInterface<close_way> {
protected:
    bool request()
    {
        const close_way& way = GetParam();
        return way.message == WM_CLOSE ? deliver(WM_CLOSE) : deliver_command(way.command);
    }
};

// No child runs yet, so there is nothing to stop: the window goes without a question, and
// g_cancelled stays false because no running setup was interrupted.
TEST_P(CloseRequest, WhileStartingClosesTheWindow)
{
    ASSERT_TRUE(request());
    EXPECT_FALSE(IsWindow(g_win));
    pump();
    EXPECT_TRUE(quit_posted()) << "WM_DESTROY ends the message loop";
    EXPECT_FALSE(g_cancelled);
}

TEST_P(CloseRequest, WhileRunningAsksAndNoChangesNothing)
{
    start_running();
    deliver_progress(30, L"Copying");
    bool progress_shown = false;
    // The question's modal loop keeps delivering the worker's messages.
    notice_answerer answer(IDNO, [&](HWND) {
        if (store_progress(55, _wcsdup(L"Still copying")))
            PostMessageW(g_win, WM_SETUP_PROGRESS, 0, 0);
        progress_shown = wait_for_text(g_setup_window.status, L"Still copying", 5000);
    });
    ASSERT_TRUE(request());
    const seen_notice& seen = answer.seen();
    ASSERT_NE(seen.dialog, nullptr) << "no stop question";
    EXPECT_EQ(seen.text, STOP_QUESTION);
    EXPECT_EQ(seen.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(seen.owner, g_win);
    EXPECT_TRUE(progress_shown);
    EXPECT_TRUE(seen.gone);
    EXPECT_TRUE(IsWindow(g_win));
    EXPECT_FALSE(g_cancelled);
    EXPECT_TRUE(g_running);
    EXPECT_EQ(view(), running_view(L"Still copying", 55));
}

// The generator turns the row's name into the test's name, so names in these tables must stay
// unique and keep to letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Ways, CloseRequest, testing::ValuesIn(close_ways),
                         [](const testing::TestParamInfo<close_way>& info) { return std::string(info.param.name); });

TEST_F(SetupWindowStates, CommandsOtherThanCancelDoNothingBeforeTheEnd)
{
    // IDOK and IDCANCEL are not Cancel; Launch Game and Close Setup wait for the ready state.
    const int ids[] = {IDOK, IDCANCEL, ID_LAUNCH, ID_CLOSE, 0, 103};
    for (bool running : {false, true}) {
        // The flag is set directly, without a child: the command handler is what is looked at
        // here. The view is taken afresh for both states, as the comparison is with the state just
        // before the commands.
        g_running = running;
        window_view before = view();
        for (int id : ids) {
            ASSERT_TRUE(deliver_command(id)) << id;
            EXPECT_TRUE(IsWindow(g_win)) << "id " << id << (running ? " running" : " starting");
            EXPECT_EQ(view(), before) << id;
        }
    }
    EXPECT_FALSE(g_launch_game);
    EXPECT_FALSE(g_ready);
}

// The bar gets the value as it comes; what it shows is its own business.
LRESULT CALLBACK recording_bar(HWND, UINT, WPARAM, LPARAM);
// A window procedure gets no pointer to the test, so the bar's former procedure and the recorded
// values are kept at namespace scope.
WNDPROC bar_proc;
std::vector<WPARAM> positions_set;
LRESULT CALLBACK recording_bar(HWND bar, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Notes the raw value, then hands the message on unchanged, so the bar still moves and view()
    // can read its position afterwards.
    if (message == PBM_SETPOS)
        positions_set.push_back(wparam);
    return CallWindowProcW(bar_proc, bar, message, wparam, lparam);
}

TEST_F(SetupWindowStates, ProgressMovesTheBarAndSetsTheStatus)
{
    struct progress_case {
        int value;
        const wchar_t* text;  // null: no text
        const wchar_t* status;
    } const cases[] = {
        {12, L"Reading the disc image", L"Reading the disc image"},
        {40, nullptr, L"Reading the disc image"},  // only the bar moves
        {150, L"Beyond the end", L"Beyond the end"},
        {-7, L"Before the start", L"Before the start"},
        {60, L"", L""},  // an empty text clears the line
        {100, L"Jörg ✓ 日本 – done", L"Jörg ✓ 日本 – done"},
    };
    start_running();
    bar_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g_setup_window.bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recording_bar)));
    for (const progress_case& c : cases) {
        positions_set.clear();
        ASSERT_TRUE(deliver_progress(c.value, c.text));
        ASSERT_EQ(positions_set.size(), 1u) << c.value;
        EXPECT_EQ(static_cast<INT_PTR>(positions_set[0]), c.value) << "passed unclamped";
        int shown = c.value < 0 ? 0 : c.value > 100 ? 100 : c.value;
        EXPECT_EQ(view(), running_view(c.status, shown)) << c.value;
    }
    SetWindowLongPtrW(g_setup_window.bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(bar_proc));
}

TEST_F(SetupWindowStates, TheLastReportIsShownBeforeTheEnd)
{
    // As the reader posts them: its last line's report, then the end at once.
    start_running();
    bar_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g_setup_window.bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recording_bar)));
    positions_set.clear();
    ASSERT_TRUE(store_progress(77, _wcsdup(L"Last step")));
    ASSERT_TRUE(PostMessageW(g_win, WM_SETUP_PROGRESS, 0, 0));
    ASSERT_TRUE(PostMessageW(g_win, WM_SETUP_EXITED, 0, 0));
    ASSERT_TRUE(pump_until([] { return g_ready; }, 10000));
    SetWindowLongPtrW(g_setup_window.bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(bar_proc));
    EXPECT_EQ(positions_set, (std::vector<WPARAM>{77, 100}));
    EXPECT_EQ(view(), ready_view());
}

// --- the child's end --------------------------------------------------------

struct exit_case {
    const char* name;
    WPARAM code;
    bool cancelled;
    bool game_present;
    DWORD stored;
    bool removes;  // false: the window closes at once
};
// Removal needs three things together: code 0, no cancel, and the game's executable in place. The
// rows with removes false break one of them at a time; "stopped_though_0" shows that a cancel
// outweighs a good exit code.
const exit_case exit_cases[] = {
    {"failed", 1, false, true, 1, false},
    {"failed_with_high_code", 0xC0000005, false, true, 0xC0000005, false},
    {"stopped_though_0", 0, true, true, 0, false},
    {"no_game_executable", 0, false, false, 0, false},
    {"succeeded", 0, false, true, 0, true},
    {"only_low_32_bits_count", static_cast<WPARAM>(0x100000000ull), false, true, 0, true},
};

// One child's end per row, reported by a message alone; no process is started.
class ChildEnd : public SetupWindowTest, public testing::WithParamInterface<exit_case> {};

TEST_P(ChildEnd, ClosesOrStartsTheRemoval)
{
    const exit_case& c = GetParam();
    // The fixture's package comes with the executable, so the case without it has to delete it
    // before the end is reported.
    if (!c.game_present)
        DeleteFileW(package_->path(L"game\\Kestrune Zorizu.exe").c_str());
    start_running();
    // Set after start_running and before the report, the order in which a real stop would happen.
    g_cancelled = c.cancelled;
    ASSERT_TRUE(deliver(WM_SETUP_EXITED, c.code, 0));
    EXPECT_FALSE(g_running);
    // The code arrives as a WPARAM but is kept as a DWORD: 0x100000000 is stored as 0 and so
    // counts as success, while 0xC0000005 is kept whole.
    EXPECT_EQ(g_exit, c.stored);
    EXPECT_EQ(IsWindow(g_win) != FALSE, c.removes);
    if (c.removes) {
        // The removal may already be done on its thread, but its report is a posted message that
        // has not been dispatched, so the view is still the removing one.
        EXPECT_EQ(view(), removing_view());
    } else {
        pump();
        EXPECT_TRUE(quit_posted());
        EXPECT_TRUE(package_->exists(L"setup")) << "no removal";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildEnd, testing::ValuesIn(exit_cases),
                         [](const testing::TestParamInfo<exit_case>& info) { return std::string(info.param.name); });

TEST_F(SetupWindowStates, ReportsStoredBeforeTheWindowTakesThemShowAsIfEachWereShownInTurn)
{
    start_running();
    // The newest position wins; a report without text keeps the last text.
    EXPECT_TRUE(store_progress(30, _wcsdup(L"Copying"))) << "the slot was clean: a message is owed";
    EXPECT_FALSE(store_progress(35, _wcsdup(L"Building"))) << "one message for all that waits";
    EXPECT_FALSE(store_progress(40, nullptr));
    ASSERT_TRUE(deliver(WM_SETUP_PROGRESS));
    EXPECT_EQ(view(), running_view(L"Building", 40));
    // Taken: a later message for the same reports changes nothing, and the
    // next report owes a message again.
    ASSERT_TRUE(deliver(WM_SETUP_PROGRESS));
    EXPECT_EQ(view(), running_view(L"Building", 40));
    EXPECT_TRUE(store_progress(45, nullptr));
    ASSERT_TRUE(deliver(WM_SETUP_PROGRESS));
    EXPECT_EQ(view(), running_view(L"Building", 45));
}

// --- removing and ready -----------------------------------------------------

TEST_F(SetupWindowStates, WhileRemovingEveryCloseRequestAndButtonDoesNothing)
{
    start_running();
    // Code 0 with the game in place starts the removal; without pumping afterwards the window
    // stays in the removing state for the checks below.
    ASSERT_TRUE(deliver(WM_SETUP_EXITED, 0, 0));
    ASSERT_EQ(view(), removing_view());
    ASSERT_TRUE(deliver(WM_CLOSE));
    for (int id : {ID_CANCEL, ID_CLOSE, ID_LAUNCH, IDOK, IDCANCEL})
        ASSERT_TRUE(deliver_command(id));
    EXPECT_TRUE(IsWindow(g_win));
    EXPECT_EQ(view(), removing_view());
    EXPECT_FALSE(g_launch_game);
    EXPECT_FALSE(g_ready) << "WM_SETUP_CLEANED not delivered yet";
}

TEST_F(SetupWindowStates, RemovalReportSurvivesAFullQueue)
{
    // Two of every three posts are refused, as a full queue refuses them.
    static std::atomic<unsigned> tries;
    tries = 0;
    replace_call(g_system_calls.post_message, [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> BOOL {
        if (++tries % 3 != 0) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        return PostMessageW(window, message, wparam, lparam);
    });
    reach_ready();
    put_back_system_calls();
    EXPECT_GE(tries.load(), 3u);
    EXPECT_EQ(view(), ready_view()) << "never stuck in the removing state";
}

TEST_F(SetupWindowStates, RemovalRunsOnItsThreadAndLeadsToTheReadySequence)
{
    std::atomic<DWORD> removal_thread{0};
    static std::atomic<DWORD>* seen;
    seen = &removal_thread;
    replace_call(g_system_calls.create_thread, [](LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                              LPVOID parameter, DWORD flags, LPDWORD id) -> HANDLE {
        HANDLE thread = CreateThread(security, stack, start, parameter, flags, id);
        seen->store(GetThreadId(thread));
        return thread;
    });
    reach_ready();
    EXPECT_NE(removal_thread.load(), 0u);
    EXPECT_NE(removal_thread.load(), GetCurrentThreadId());
    EXPECT_FALSE(package_->exists(L"setup")) << "read-only file and all";
    EXPECT_TRUE(package_->exists(L"game\\Kestrune Zorizu.exe"));
    EXPECT_EQ(view(), ready_view());
    EXPECT_EQ(SendMessageW(g_win, DM_GETDEFID, 0, 0), MAKELRESULT(ID_LAUNCH, DC_HASDEFID));
    EXPECT_EQ(GetFocus(), g_setup_window.launch);
    EXPECT_TRUE(IsWindow(g_win));
    EXPECT_FALSE(g_launch_game);
}

TEST_F(SetupWindowStates, RemovalOnTheMainThreadWhenItsThreadCannotStart)
{
    replace_call(g_system_calls.create_thread, [](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                              LPDWORD) -> HANDLE {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    });
    start_running();
    ASSERT_TRUE(deliver(WM_SETUP_EXITED, 0, 0));
    // Ready at once, not stuck in the removing state.
    EXPECT_TRUE(g_ready);
    EXPECT_FALSE(package_->exists(L"setup"));
    EXPECT_EQ(view(), ready_view());
    EXPECT_EQ(GetFocus(), g_setup_window.launch);
    ASSERT_TRUE(deliver_command(ID_CLOSE));
    EXPECT_FALSE(IsWindow(g_win)) << "and it closes like any ready window";
}

// The six controls outlive the destroyed window, hidden, under a window of
// their own that is message-only: none was in the window's list while it
// went, where Wine 10's server can walk a control's siblings for ever.
void expect_controls_kept_apart()
{
    for (HWND control : {g_setup_window.head, g_setup_window.status, g_setup_window.bar, g_setup_window.cancel, g_setup_window.close, g_setup_window.launch}) {
        ASSERT_TRUE(IsWindow(control)) << "a control was destroyed with the window";
        EXPECT_FALSE(IsWindowVisible(control));
        HWND keeper = GetAncestor(control, GA_PARENT);
        ASSERT_NE(keeper, nullptr);
        EXPECT_NE(keeper, g_win);
        EXPECT_NE(GetAncestor(keeper, GA_PARENT), GetDesktopWindow()) << "kept under a window that is not message-only";
    }
}

struct ready_close {
    const char* name;
    UINT message;
    int command;
    bool launches;
};
// All three ways close a ready window without a question; the last column is the one thing that
// tells them apart, the wish to launch the game.
const ready_close ready_closes[] = {
    {"close_box", WM_CLOSE, 0, false},
    {"close_setup", WM_COMMAND, ID_CLOSE, false},
    {"launch_game", WM_COMMAND, ID_LAUNCH, true},
};

class ReadyClose : public SetupWindowTest, public testing::WithParamInterface<ready_close> {};

TEST_P(ReadyClose, ClosesTheWindow)
{
    const ready_close& way = GetParam();
    reach_ready();
    end_watch watch(g_win);
    ASSERT_TRUE(watch.hooked());
    ASSERT_TRUE(way.message == WM_CLOSE ? deliver(WM_CLOSE) : deliver_command(way.command));
    EXPECT_FALSE(IsWindow(g_win));
    expect_controls_kept_apart();
    // Under Wine out of the desktop's list before its end, under the keeper
    // that holds its controls; never made active again on the way.
    EXPECT_TRUE(watch.destroyed);
    EXPECT_EQ(watch.parent_at_end, under_wine() ? window_keeper() : GetDesktopWindow());
    EXPECT_EQ(watch.child_at_end, nullptr);
    EXPECT_EQ(watch.activations, 0);
    pump();
    EXPECT_TRUE(quit_posted());
    EXPECT_EQ(g_launch_game, way.launches);
    EXPECT_TRUE(g_ready);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadyClose, testing::ValuesIn(ready_closes),
                         [](const testing::TestParamInfo<ready_close>& info) { return std::string(info.param.name); });

TEST_F(SetupWindowStates, IdOkAndIdCancelDoNothingWhenReady)
{
    reach_ready();
    // IDOK and IDCANCEL are the ids that dialog key handling sends for Enter without a default
    // button and for Esc; neither may close the window or launch the game.
    ASSERT_TRUE(deliver_command(IDOK));
    ASSERT_TRUE(deliver_command(IDCANCEL));
    EXPECT_TRUE(IsWindow(g_win));
    EXPECT_EQ(view(), ready_view());
}

// --- the child's end while the stop question is open ------------------------

TEST_F(SetupWindowStates, FailedChildClosesTheWindowUnderTheQuestion)
{
    start_running();
    notice_answerer answer(IDYES, [](HWND dialog) {
        PostMessageW(g_win, WM_SETUP_EXITED, 3, 0);
        // The question goes with its owner; pressing would come too late.
        wait_until_gone(dialog, 5000);
    });
    ASSERT_TRUE(deliver(WM_CLOSE));
    const seen_notice& seen = answer.seen();
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_TRUE(seen.gone);
    EXPECT_FALSE(IsWindow(g_win));
    expect_controls_kept_apart();
    EXPECT_EQ(g_exit, 3u);
    EXPECT_FALSE(g_cancelled) << "the question was never answered";
    pump();
    EXPECT_TRUE(quit_posted());
}

TEST_F(SetupWindowStates, YesAfterTheChildSucceededStopsNothing)
{
    start_running();
    bool ready_under_question = false;
    notice_answerer answer(IDYES, [&](HWND) {
        PostMessageW(g_win, WM_SETUP_EXITED, 0, 0);
        ready_under_question = wait_for_text(g_setup_window.status, L"Setup complete.", 10000);
    });
    ASSERT_TRUE(deliver(WM_CLOSE));
    const seen_notice& seen = answer.seen();
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_TRUE(ready_under_question) << "the removal ran while the question was open";
    EXPECT_TRUE(g_ready);
    EXPECT_FALSE(g_cancelled) << "a finished setup is not counted as stopped";
    EXPECT_TRUE(IsWindow(g_win));
    EXPECT_EQ(view(), ready_view());
}

// --- a real child in a real job ----------------------------------------------

class SetupWindowWithChild : public SetupWindowTest {
protected:
    // Builds by hand what a started setup leaves behind: a job, a child in it, g_proc and
    // g_running. The watcher thread then reports the child's end when the test lets it.
    void SetUp() override
    {
        SetupWindowTest::SetUp();
        GetDesktopWindow();  // Wine's desktop process must not start inside the job
        g_job = CreateJobObjectW(nullptr, nullptr);
        ASSERT_NE(g_job, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // Closing the last handle of the job ends the child, so TearDown needs no separate kill,
        // and a crash of the test leaves no sleeping process.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        // The stand-in interpreter at work on a long step.
        package_->write(L"sleep.scenario", "sleep 30000\n");
        std::wstring line = quoted_command(standin_python_exe(), L"-I -u -X utf8 \"" +
                                                                      package_->path(L"sleep.scenario") +
                                                                      L"\" --game \"" + package_->path(L"game") + L"\"");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        // Started suspended so that it is in the job before its first instruction; otherwise it
        // could start processes outside it. The command line is passed as data() because
        // CreateProcessW may write to that buffer.
        ASSERT_TRUE(CreateProcessW(standin_python_exe().c_str(), line.data(), nullptr, nullptr, FALSE,
                                   CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
        AssignProcessToJobObject(g_job, info.hProcess);
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        // The process handle now belongs to g_proc and is closed in TearDown; the thread handle is
        // not needed after the resume.
        g_proc = info.hProcess;
        g_running = true;
        // Manual reset, and unset at first: once set it stays set, whether the watcher is already
        // waiting or gets there later.
        report_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Stands in for the output reader: posts the child's end, but only
        // once the test allows it, so the window's wait can be seen.
        watcher_ = std::thread([this] {
            // 40 seconds is longer than the child's sleep of 30, so the wait also covers a child
            // that nobody stops.
            if (WaitForSingleObject(g_proc, 40000) != WAIT_OBJECT_0)
                return;
            DWORD code = 0;
            GetExitCodeProcess(g_proc, &code);
            child_code_ = code;
            if (WaitForSingleObject(report_, 20000) == WAIT_OBJECT_0)
                PostMessageW(g_win, WM_SETUP_EXITED, code, 0);
        });
    }
    void TearDown() override
    {
        // The order matters. Closing the job ends the child and with it the watcher's first wait,
        // and the event ends the second. The event and the process handle are closed after the
        // join, as the watcher uses both, and the window is left to the base class, last.
        CloseHandle(g_job);  // kill on close: the child goes if it is still there
        g_job = nullptr;
        SetEvent(report_);
        // Not joinable when SetUp failed before starting the thread. A std::thread still joinable
        // when destroyed would end the whole test program.
        if (watcher_.joinable())
            watcher_.join();
        CloseHandle(report_);
        CloseHandle(g_proc);
        g_proc = nullptr;
        SetupWindowTest::TearDown();
    }

    HANDLE report_ = nullptr;
    std::thread watcher_;
    std::atomic<DWORD> child_code_{STILL_ACTIVE};
};

TEST_F(SetupWindowWithChild, YesEndsTheJobAndTheWindowClosesOnlyWhenTheEndIsReported)
{
    seen_notice seen = cancel_and_answer(IDYES);
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_EQ(seen.text, STOP_QUESTION);
    EXPECT_TRUE(g_cancelled);

    // Waits on the process itself, since terminating a job does not wait for its processes to be
    // gone.
    ASSERT_EQ(WaitForSingleObject(g_proc, 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the job was terminated";
    DWORD code = 0;
    GetExitCodeProcess(g_proc, &code);
    EXPECT_EQ(code, 1u);
    // The condition cannot come true, so this just handles messages for 300 ms: time for a window
    // that closes too early to show it.
    pump_until([] { return false; }, 300);
    EXPECT_TRUE(IsWindow(g_win)) << "still open: the end has not been reported";
    EXPECT_EQ(view(), running_view(L"Starting", 0));

    // Lets the watcher post the end; from here the window follows the usual path of a failed
    // child, with code 1.
    SetEvent(report_);
    EXPECT_TRUE(pump_until([] { return !IsWindow(g_win); }, 5000));
    EXPECT_EQ(g_exit, 1u);
    EXPECT_FALSE(g_running);
    EXPECT_TRUE(package_->exists(L"setup"));
}

TEST_F(SetupWindowWithChild, NoLeavesTheChildRunning)
{
    notice_answerer answer(IDNO);
    ASSERT_TRUE(deliver(WM_CLOSE));
    const seen_notice& seen = answer.seen();
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_FALSE(g_cancelled);
    // A timeout is the wanted result: the child is still at work 300 ms after the No.
    EXPECT_EQ(WaitForSingleObject(g_proc, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(IsWindow(g_win));
}

// The whole chain: the setup child started for real, its reader reporting the end.
class SetupWindowWithSetupChild : public SetupWindowTest, public testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        // No job means that no setup was started, so there is no child to end and no reader to
        // wait for.
        if (g_job) {
            // The child goes even outside its job; the job itself stays open
            // until the reader's last post, as in the launcher.
            TerminateJobObject(g_job, 1);
            if (g_proc)
                TerminateProcess(g_proc, 1);
            // A reader still at work would use what is closed below.
            if (!pump_until([] { return !g_running; }, 10000))
                abandon_test_program("the reader did not report the setup's end");
        }
        // Comes after the wait for g_running to turn false: until then the reader may still use
        // what this closes.
        close_attempt();
        SetupWindowTest::TearDown();
    }
};

// Takes the place of AssignProcessToJobObject and fails as the system would, without touching
// either handle.
BOOL WINAPI refused_assignment(HANDLE, HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);  // as for a child in a job that allows no other before Windows 8
    return FALSE;
}

// The setup has started a process that holds its output pipe. Outside the
// job (the system refused to put the setup in it) that process is out of the
// launcher's reach: the stop must still end the reading and close the window.
TEST_P(SetupWindowWithSetupChild, YesStopsTheRunningSetupAndItsEndClosesTheWindow)
{
    const bool in_job = GetParam();
    if (!in_job) {
        replace_call(g_system_calls.update_attribute, update_attribute_without_job_list);
        replace_call(g_system_calls.assign_to_job, refused_assignment);
    }
    package_->add_python();
    package_->write(L"setup\\tools\\keeper.txt", "record keeper.txt\nsleep 30000\n");
    package_->add_script("spawn keep setup\\tools\\keeper.txt\nwaitfor keeper.txt\nprint @progress 5 Copying\n"
                         "sleep 30000\n");
    GetDesktopWindow();  // Wine's desktop process must not start inside the job
    ASSERT_TRUE(start_setup(nullptr));
    BOOL child_in_job = !in_job;
    ASSERT_TRUE(IsProcessInJob(g_proc, g_job, &child_in_job));
    ASSERT_EQ(child_in_job != FALSE, in_job);
    ASSERT_TRUE(pump_until([this] { return view().status == L"Copying"; }, 10000));
    recorded_process keeper(*package_, L"keeper.txt");
    ASSERT_TRUE(keeper.opened()) << keeper.why_not_opened();
    EXPECT_EQ(keeper.in_job, in_job);

    seen_notice seen = cancel_and_answer(IDYES);
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_EQ(seen.text, STOP_QUESTION);
    EXPECT_TRUE(g_cancelled);
    EXPECT_TRUE(pump_until([] { return !IsWindow(g_win); }, 10000)) << "the child's end closes the window";
    EXPECT_EQ(g_exit, 1u);
    DWORD code = 0;
    GetExitCodeProcess(g_proc, &code);
    EXPECT_EQ(code, 1u);
    if (in_job)
        EXPECT_TRUE(keeper.ends_within(10000)) << "what the setup started outlived the stop";
}

INSTANTIATE_TEST_SUITE_P(Child, SetupWindowWithSetupChild, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "in_its_job" : "outside_its_job");
                         });

}  // namespace
