// Every end of the setup window while another program looks at its controls
// the way screen readers, automation tools and test drivers do (GetDlgItem,
// FindWindowEx from its first child), round after round: the launcher ends
// with its exit code and nothing of its run is left. Under Wine 10 such an end
// could spin the Wine server for good (docs/wine-window-end.md), and no wait of
// this program would return; own_server.sh runs it in a server of its own,
// tells a spin by that server's CPU time, and checks after the last round
// that the server is idle and nothing runs in its prefix.
// The same for every other window the launcher shows (its notices, the stop
// question, the disc prompt, the image question, the file chooser), with an
// onlooker that looks at every top-level window of the launcher, and for
// Close Setup under onlookers that walk the top-level windows.
// One road per run (--gtest_filter=WindowEnd.<road>); rounds from KZ_ROUNDS.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/install_layout.h"
#include "common/messages.h"
#include "launcher/setup_path.h"
#include "package/package.h"
#include "support/driver.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/package_open.h"
#include "support/recorded_process.h"
#include "support/replaced_call.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

namespace {

int rounds()
{
    const char* given = std::getenv("KZ_ROUNDS");
    int count = given ? std::atoi(given) : 0;
    return count > 0 ? count : 20;
}

// Bound on the wait for the onlooker's next look.
constexpr DWORD LOOK_WAIT_MS = 5000;

// window_end_probe's onlooker, in a process of its own for the whole road:
// it looks at the setup window all the time it is there ("both"), or at every
// top-level window of this process and of the launchers it starts ("every"),
// or walks the top-level windows ("walk"), or keeps the setup window's handle
// and asks for the windows after it ("keep").
class onlooker {
public:
    explicit onlooker(bool list_processes, const wchar_t* look = L"both")
    {
        std::wstring name = L"kz-window-end-look-" + std::to_wstring(GetCurrentProcessId());
        looking_ = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        std::wstring exe = windows_path(KZ_WINDOW_END_PROBE_EXE);
        std::wstring command = L"\"" + exe + L"\" --onlooker " + look + L" " + SETUP_WINDOW_CLASS + L" " + name + L" " +
                               std::to_wstring(GetCurrentProcessId()) + (list_processes ? L" list" : L"");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_))
            CloseHandle(info_.hThread);
    }
    ~onlooker()
    {
        if (info_.hProcess) {
            TerminateProcess(info_.hProcess, 0);
            WaitForSingleObject(info_.hProcess, 5000);
            CloseHandle(info_.hProcess);
        }
        if (looking_)
            CloseHandle(looking_);
    }
    onlooker(const onlooker&) = delete;
    onlooker& operator=(const onlooker&) = delete;

    bool started() const { return info_.hProcess && looking_; }
    // True once it has looked at the window after this call: it is at it
    // while what follows closes the window.
    bool looks() const
    {
        ResetEvent(looking_);
        DWORD start = GetTickCount();
        if (WaitForSingleObject(looking_, LOOK_WAIT_MS) != WAIT_OBJECT_0)
            return false;
        note_wait("onlooker: a look", GetTickCount() - start, LOOK_WAIT_MS);
        return true;
    }
    // True once a whole sweep of the windows has been made after this call:
    // the first may have begun before a window that shows now.
    bool swept() const { return looks() && looks(); }

private:
    HANDLE looking_ = nullptr;
    PROCESS_INFORMATION info_ = {};
};

void round_done(int round)
{
    std::printf("round %d done\n", round);
    std::fflush(stdout);
}

// A launcher of a fresh package with that scenario, started in a job that
// counts its tree, its setup window up.
struct running_setup {
    temp_package package{SETUP_PACKAGE_NAME};
    std::optional<child_process> launcher;
    HWND window = nullptr;

    running_setup(const std::string& scenario, bool bad_interpreter = false)
    {
        lay_out_setup(package, scenario);
        if (bad_interpreter)
            package.write(L"setup\\python\\python.exe", "not a program");
        add_disc_data(package);
        // Wine's desktop must not start inside the launcher's tree.
        GetDesktopWindow();
        launcher.emplace(package.launcher(), quoted_command(package.launcher(), L""), package.root(), true);
        if (launcher->started())
            window = wait_for_window(launcher->id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    }
    bool shows(const std::wstring& status) const
    {
        return wait_for_view(window, [&](const setup_view& v) { return v.status == status; }, SETUP_WAIT_MS).status ==
               status;
    }
    // The exit code, and nothing of the tree left.
    void expect_end(DWORD code)
    {
        EXPECT_EQ(launcher->wait(SETUP_WAIT_MS), std::optional<DWORD>(code));
        EXPECT_TRUE(launcher->tree_ends_within(SETUP_WAIT_MS)) << "still running: " << launcher->running_in_tree();
    }
};

// Answers the notice of the launcher that shows one now with OK, checking its text's start.
void answer_notice(const running_setup& setup, const std::wstring& begins)
{
    seen_notice notice = read_settled_notice(wait_for_dialog(setup.launcher->id(), SETUP_WAIT_MS));
    ASSERT_TRUE(notice.found) << "no notice";
    EXPECT_EQ(notice.text.rfind(begins, 0), 0u) << std::string(notice.text.begin(), notice.text.end());
    press(notice.dialog, IDOK);
}

const char SUCCEEDS[] = "print @progress 50 Building\n";

// The stop, confirmed at the second question, with a grandchild that holds
// the output, while processes are also listed and held open.
TEST(WindowEnd, Stop)
{
    onlooker looking(true);
    ASSERT_TRUE(looking.started());
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        running_setup setup("record child.txt\nspawn keep setup\\tools\\keep.txt\nwaitfor keep.txt\n"
                            "print @progress 30 Working\nsleep 60000\n");
        setup.package.write(L"setup\\tools\\keep.txt", "record keep.txt\nsleep 60000\n");
        ASSERT_NE(setup.window, nullptr);
        recorded_process keeper(setup.package, L"keep.txt");
        ASSERT_TRUE(keeper.opened()) << keeper.why_not_opened();
        ASSERT_TRUE(setup.shows(L"Working"));
        for (int answer : {IDNO, IDYES}) {
            click_button(setup.window, ID_CANCEL_BUTTON);
            seen_notice question = read_settled_notice(wait_for_dialog(setup.launcher->id(), SETUP_WAIT_MS));
            ASSERT_TRUE(question.found) << "no stop question";
            ASSERT_EQ(question.text, STOP_QUESTION);
            ASSERT_TRUE(looking.looks());
            press(question.dialog, answer);
            ASSERT_TRUE(wait_until_gone(question.dialog, SETUP_WAIT_MS));
        }
        setup.expect_end(1);
        EXPECT_TRUE(keeper.ends_within(SETUP_WAIT_MS));
        if (testing::Test::HasFailure())
            break;
        round_done(round);
    }
}

// The two buttons of a finished setup, under that onlooker.
void end_ready_setup(int button, DWORD code, const wchar_t* look = L"both")
{
    onlooker looking(false, look);
    ASSERT_TRUE(looking.started());
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        running_setup setup(std::string(SUCCEEDS) + BUILD_GAME);
        ASSERT_NE(setup.window, nullptr);
        ASSERT_TRUE(setup.shows(L"Setup complete."));
        ASSERT_TRUE(looking.looks());
        click_button(setup.window, button);
        setup.expect_end(code);
        if (button == ID_LAUNCH_BUTTON)
            EXPECT_EQ(setup.package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u) << "the game did not start";
        if (testing::Test::HasFailure())
            break;
        round_done(round);
    }
}

TEST(WindowEnd, CloseSetup)
{
    end_ready_setup(ID_CLOSE_BUTTON, 0);
}

TEST(WindowEnd, LaunchGame)
{
    end_ready_setup(ID_LAUNCH_BUTTON, 0);
}

// A setup that fails: the window closes at its exit, then the notice.
TEST(WindowEnd, FailedSetup)
{
    onlooker looking(false);
    ASSERT_TRUE(looking.started());
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        running_setup setup("print @progress 30 Working\nwaitfor go.txt\nprint @error it broke\nexit 3\n");
        ASSERT_NE(setup.window, nullptr);
        ASSERT_TRUE(setup.shows(L"Working"));
        ASSERT_TRUE(looking.looks());
        setup.package.write(L"go.txt", "");
        answer_notice(setup, failure_text(L"it broke"));
        setup.expect_end(1);
        if (testing::Test::HasFailure())
            break;
        round_done(round);
    }
}

// A setup that could not start: its notice, owned by the window, then the
// window's end.
TEST(WindowEnd, SetupCouldNotStart)
{
    onlooker looking(false);
    ASSERT_TRUE(looking.started());
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        running_setup setup("", true);
        ASSERT_NE(setup.window, nullptr);
        ASSERT_TRUE(looking.looks());
        answer_notice(setup, L"The setup could not be started (error ");
        setup.expect_end(1);
        if (testing::Test::HasFailure())
            break;
        round_done(round);
    }
}

// The broken message loop, in this process: retrieval fails once the
// setup's progress has come and the onlooker is at the window.
const onlooker* loop_onlooker;
const temp_package* loop_package;
std::optional<recorded_process> loop_child;
bool progress_seen;

BOOL WINAPI failing_after_progress(LPMSG msg, HWND window, UINT first, UINT last)
{
    if (progress_seen)
        return -1;
    BOOL got = GetMessageW(msg, window, first, last);
    if (got > 0 && msg->message == WM_SETUP_PROGRESS && loop_onlooker->looks()) {
        progress_seen = true;
        loop_child.emplace(*loop_package, L"child.txt");  // recorded before its progress line
    }
    return got;
}

TEST(WindowEnd, BrokenMessageLoop)
{
    GetDesktopWindow();
    // A launcher started from Explorer has no inheritable standard handles.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    onlooker looking(false);
    ASSERT_TRUE(looking.started());
    loop_onlooker = &looking;
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, "record child.txt\nprint @progress 5 x\nsleep 60000\n");
        add_disc_data(package);
        std::wstring launcher = package.launcher();
        ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));
        progress_seen = false;
        loop_package = &package;
        open_package_anew();
        ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
        ASSERT_EQ(claim_setup(), PACKAGE_HELD);
        int code = 0;
        seen_notice seen;
        {
            replaced_call broken_loop(g_system_calls.get_message, failing_after_progress);
            notice_answerer answer(IDOK);
            code = run_setup_path(false, GetModuleHandleW(nullptr));
            seen = answer.seen();
        }
        let_go_of_package();
        EXPECT_TRUE(progress_seen) << "the progress never came, or the onlooker never looked";
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(seen.found);
        EXPECT_EQ(seen.text, failure_text(L"it stopped unexpectedly."));
        ASSERT_TRUE(loop_child && loop_child->opened());
        EXPECT_TRUE(loop_child->ends_within(SETUP_WAIT_MS)) << "the setup still runs";
        loop_child.reset();
        if (testing::Test::HasFailure())
            break;
        round_done(round);
    }
    loop_onlooker = nullptr;
    loop_package = nullptr;
}

// --- every window the launcher shows, under an onlooker of them all -----------

// A launcher of a package laid out by the road, started in a job that counts
// its tree.
struct started_launcher {
    temp_package package{SETUP_PACKAGE_NAME};
    std::optional<child_process> launcher;

    void start()
    {
        GetDesktopWindow();
        launcher.emplace(package.launcher(), quoted_command(package.launcher(), L""), package.root(), true);
    }
    // The notice shown now, once the onlooker has swept over it, checked by
    // its text's start.
    HWND notice(const onlooker& looking, const std::wstring& begins) const
    {
        seen_notice seen = read_settled_notice(wait_for_dialog(launcher->id(), SETUP_WAIT_MS));
        EXPECT_TRUE(seen.found) << "no notice";
        EXPECT_EQ(seen.text.rfind(begins, 0), 0u) << std::string(seen.text.begin(), seen.text.end());
        EXPECT_TRUE(looking.swept());
        return seen.found ? seen.dialog : nullptr;
    }
    HWND chooser(const onlooker& looking) const
    {
        HWND found = wait_for_titled_dialog(launcher->id(), CHOOSER_TITLE, SETUP_WAIT_MS);
        EXPECT_NE(found, nullptr) << "no file chooser";
        EXPECT_TRUE(looking.swept());
        return found;
    }
    HWND setup_window() const { return wait_for_window(launcher->id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS); }
    void expect_end(DWORD code)
    {
        EXPECT_EQ(launcher->wait(SETUP_WAIT_MS), std::optional<DWORD>(code));
        EXPECT_TRUE(launcher->tree_ends_within(SETUP_WAIT_MS)) << "still running: " << launcher->running_in_tree();
    }
};

const wchar_t DISC_PROMPT_START[] = L"The first time it starts, Kestrune Zorizu builds the game";

// One road: lays out the package, starts the launcher, takes it to its end
// and says the exit code it must end with.
using road = DWORD (*)(started_launcher& run, const onlooker& looking);

void run_road(road take, const wchar_t* look = L"every")
{
    onlooker looking(false, look);
    ASSERT_TRUE(looking.started());
    for (int round = 1; round <= rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        started_launcher run;
        DWORD code = take(run, looking);
        if (run.launcher)
            run.expect_end(code);
        if (testing::Test::HasFailure())
            break;
        round_done(round);
    }
}

// The stop question on a running setup, answered.
void answer_stop_question(started_launcher& run, const onlooker& looking, HWND window, int answer)
{
    click_button(window, ID_CANCEL_BUTTON);
    if (HWND question = run.notice(looking, STOP_QUESTION)) {
        press(question, answer);
        EXPECT_TRUE(wait_until_gone(question, SETUP_WAIT_MS));
    }
}

bool shows(HWND window, const std::wstring& status)
{
    return wait_for_view(window, [&](const setup_view& v) { return v.status == status; }, SETUP_WAIT_MS).status ==
           status;
}

TEST(WindowEnd, StopAnsweredYes)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        lay_out_setup(run.package, "print @progress 30 Working\nsleep 60000\n");
        add_disc_data(run.package);
        run.start();
        HWND window = run.setup_window();
        EXPECT_TRUE(window && shows(window, L"Working"));
        if (window)
            answer_stop_question(run, looking, window, IDYES);
        return 1;
    });
}

TEST(WindowEnd, StopAnsweredNoThenCloseSetup)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        lay_out_setup(run.package, std::string("print @progress 30 Working\nwaitfor go.txt\n") + BUILD_GAME);
        add_disc_data(run.package);
        run.start();
        HWND window = run.setup_window();
        EXPECT_TRUE(window && shows(window, L"Working"));
        if (!window)
            return 1;
        answer_stop_question(run, looking, window, IDNO);
        run.package.write(L"go.txt", "");
        EXPECT_TRUE(shows(window, L"Setup complete."));
        EXPECT_TRUE(looking.swept());
        click_button(window, ID_CLOSE_BUTTON);
        return 0;
    });
}

TEST(WindowEnd, FailureNotice)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        lay_out_setup(run.package, "print @progress 30 Working\nwaitfor go.txt\nprint @error it broke\nexit 3\n");
        add_disc_data(run.package);
        run.start();
        HWND window = run.setup_window();
        EXPECT_TRUE(window && shows(window, L"Working"));
        EXPECT_TRUE(looking.swept());
        run.package.write(L"go.txt", "");
        if (HWND notice = run.notice(looking, failure_text(L"it broke")))
            press(notice, IDOK);
        return 1;
    });
}

TEST(WindowEnd, DiscPromptCancelled)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        lay_out_setup(run.package, "print @progress 30 Working\n");
        run.start();
        if (HWND prompt = run.notice(looking, DISC_PROMPT_START))
            press(prompt, IDCANCEL);
        return 1;
    });
}

TEST(WindowEnd, FileChooserCancelled)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        lay_out_setup(run.package, "print @progress 30 Working\n");
        run.start();
        if (HWND prompt = run.notice(looking, DISC_PROMPT_START))
            press(prompt, IDOK);
        if (HWND chooser = run.chooser(looking))
            PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 1;
    });
}

// The image question answered Yes, another image chosen, the second attempt
// finishing: Close Setup.
TEST(WindowEnd, ImageQuestionAndAnotherImage)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        lay_out_setup(run.package, "print @error-image Not a Kestrune disc\nexit 2\n");
        add_disc_data(run.package);
        run.package.write(L"other\\b.iso", "image");
        run.start();
        HWND question = run.notice(looking, L"This disc image cannot be used:");
        if (!question)
            return 1;
        run.package.add_script(std::string("print @progress 50 Building\n") + BUILD_GAME);
        press(question, IDYES);
        HWND chooser = run.chooser(looking);
        if (!chooser)
            return 1;
        choose_in_file_chooser(chooser, run.package.path(L"other\\b.iso"));
        HWND window = run.setup_window();
        EXPECT_TRUE(window && shows(window, L"Setup complete."));
        if (!window)
            return 0;
        EXPECT_TRUE(looking.swept());
        click_button(window, ID_CLOSE_BUTTON);
        return 0;
    });
}

TEST(WindowEnd, GameStartFailure)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        run.package.write(L"game\\Kestrune Zorizu.exe", "this is not a program\r\n");
        run.start();
        if (HWND notice = run.notice(looking, L"The game could not be started (error "))
            press(notice, IDOK);
        return 1;
    });
}

TEST(WindowEnd, NotSetUpNotice)
{
    run_road([](started_launcher& run, const onlooker& looking) -> DWORD {
        run.start();
        if (HWND notice = run.notice(looking, L"The game is not set up yet"))
            press(notice, IDOK);
        return 1;
    });
}

// Close Setup while the onlooker walks the top-level windows, and while it
// keeps the setup window's handle and asks for the windows after it.
TEST(WindowEnd, CloseSetupUnderATopLevelWalk)
{
    end_ready_setup(ID_CLOSE_BUTTON, 0, L"walk");
}

TEST(WindowEnd, CloseSetupUnderAKeptHandle)
{
    end_ready_setup(ID_CLOSE_BUTTON, 0, L"keep");
}

}  // namespace
