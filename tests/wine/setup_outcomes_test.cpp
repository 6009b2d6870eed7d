// The real launcher's setup attempts under Wine, by how they end: the update
// window, a failure and its notice, a rejected disc image and the retry with
// another one, and a stop asked for while the setup runs (or just after).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/recorded_process.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

namespace {

const wchar_t NOTICE_TITLE[] = L"Kestrune Zorizu";
// The setup window carries one of two titles, this one when a game is already installed and
// SETUP_TITLE on a first run. The dialogs whose title is checked here carry NOTICE_TITLE, in a
// first run and an update alike.
const wchar_t UPDATE_TITLE[] = L"Kestrune Zorizu update";
const wchar_t SETUP_TITLE[] = L"Kestrune Zorizu setup";
// The reason expected when the setup printed no error line of its own: it crashed, ended with a
// nonzero code, or ended with 0 and left no game behind.
const wchar_t UNEXPECTED[] = L"it stopped unexpectedly.";

// The rest of a left-behind process's scenario: it outlasts any test unless ended.
const char LINGER[] = "sleep 60000\n";

// With an empty version nothing stands in for it: the first sentence then reads "Updating Kestrune
// Zorizu to version ." and the cases without a usable version in heading_cases expect just that.
std::wstring update_heading(const std::wstring& version)
{
    return L"Updating Kestrune Zorizu to version " + version +
           L".\nYour saves and settings are kept. This takes a few minutes.";
}

// With an empty image the whole "File:" paragraph goes, blank line included, so the reason is
// followed directly by the question. A given image is expected with its full path.
std::wstring image_question_text(const std::wstring& reason, const std::wstring& image)
{
    return L"This disc image cannot be used:\n\n" + reason + L"\n\n" + (image.empty() ? L"" : L"File: " + image + L"\n\n") +
           L"The game needs Kestrune (USA) (the undub works too). Choose another disc image?";
}

// A dialog of the launcher once it has set itself up (default button, focus).
seen_notice wait_for_notice(const child_process& launcher)
{
    // The wait is bounded and nothing is asserted here, so a test checks found before it relies on
    // the text or presses a button. It takes whichever dialog the launcher shows, question or
    // notice alike; the text tells them apart.
    return read_settled_notice(wait_for_dialog(launcher.id(), SETUP_WAIT_MS));
}

// Status and bar must match in the same view. It looks through the views collected during a wait,
// which is how a state that lasts only a moment can still be checked after the window has moved
// on.
bool seen_status(const std::vector<setup_view>& seen, const std::wstring& status, int bar)
{
    return std::any_of(seen.begin(), seen.end(),
                       [&](const setup_view& v) { return v.status == status && v.bar == bar; });
}

// The wait ends after SETUP_WAIT_MS even if the status never came, so a return alone is no
// success: callers compare the status of the returned view once more.
setup_view wait_for_status(HWND window, const std::wstring& status, std::vector<setup_view>* seen = nullptr)
{
    return wait_for_view(window, [&](const setup_view& v) { return v.status == status; }, SETUP_WAIT_MS, seen);
}

// The ready state, read again once it is complete: a view is read one control
// at a time, and the window may change between two of them.
setup_view wait_for_ready(HWND window, std::vector<setup_view>* seen = nullptr)
{
    // The status alone is not enough to wait for, because the launch button may show a moment
    // after it. The result is dropped; if the time runs out, the caller's check of the fresh view
    // below reports what the window shows instead.
    wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete." && v.launch_shown; }, SETUP_WAIT_MS,
        seen);
    return read_setup_window(window);
}

// --- the update window ---------------------------------------------------------

struct heading_case {
    const char* name;
    const char* header;  // game_info.h; null: no such file
    // What the heading must name; empty where the header is missing or has no version in quotes.
    std::wstring version;
};

// Only a quoted value counts, and the first one wins: "first_define_among_others" defines
// "2.0.0-rc1" and then "9", and the heading must say 2.0.0-rc1. The unquoted 1.3.0 is treated like
// no define at all, which gives an empty version but still an update that runs to its end.
const heading_case heading_cases[] = {
    {"setup_version", "#pragma once\n#define GAME_PORT_VERSION \"1.2.0\"\n", L"1.2.0"},
    {"first_define_among_others",
     "// port\n#define GAME_NAME \"Kestrune\"\n#define GAME_PORT_VERSION \"2.0.0-rc1\"\n#define GAME_PORT_VERSION \"9\"\n",
     L"2.0.0-rc1"},
    {"no_define", "#pragma once\n#define GAME_NAME \"Kestrune\"\n", L""},
    {"define_without_quotes", "#define GAME_PORT_VERSION 1.3.0\n", L""},
    {"no_header", nullptr, L""},
};

class UpdateWindow : public testing::TestWithParam<heading_case> {};

// The scenario stops at go.txt after printing its progress line, so title, heading and bar are
// read from a window that stands still. Writing go.txt then lets it build the game and finish.
TEST_P(UpdateWindow, ShowsTheSetupVersionAndKeepsTheSaves)
{
    const heading_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_update(package, std::string("print @progress 20 Updating\nwaitfor go.txt\n") + BUILD_GAME);
    add_disc_data(package);
    // The update layout already brings a game_info.h with a version. A case without a header
    // therefore has to delete the file; merely not writing one would leave that version to show up
    // in the heading.
    if (c.header)
        package.set_setup_version(c.header);
    else
        ASSERT_TRUE(DeleteFileW(package.path(L"setup\\runtime\\src\\game_info.h").c_str()));

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr) << "an installed game of another version is updated";
    setup_view running = wait_for_status(window, L"Updating");
    EXPECT_EQ(running.title, UPDATE_TITLE);
    EXPECT_EQ(running.heading, update_heading(c.version));
    EXPECT_EQ(running.bar, 20);

    package.write(L"go.txt", "");
    setup_view ready = wait_for_ready(window);
    EXPECT_EQ(ready.status, L"Setup complete.");
    EXPECT_EQ(ready.title, UPDATE_TITLE);
    EXPECT_EQ(ready.heading, GAME_READY_HEADING);
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    // Both are checked after the launcher has ended, when its work on the folders is over: the
    // save from before the update is still there, and the setup folder has been removed after the
    // success.
    EXPECT_EQ(package.read(L"game\\saves\\slot1.sav"), "a save");
    EXPECT_FALSE(package.exists(L"setup"));
}

INSTANTIATE_TEST_SUITE_P(Header, UpdateWindow, testing::ValuesIn(heading_cases),
                         [](const testing::TestParamInfo<heading_case>& info) { return std::string(info.param.name); });

// --- a setup that fails ----------------------------------------------------------

struct failure_case {
    const char* name;
    std::string scenario;
    // Lays the package out with a game already installed, so the executable is there before the
    // setup starts and its presence cannot mean success.
    bool update;
    std::wstring reason;
};

// Success takes both an exit code of 0 and a game: "exit_0_without_game" lacks the game,
// "game_built_but_exit_4" has it but ends with 4, and both fail. The reason is the last @error
// line, so "First problem" followed by "Disc read failed" gives the latter, and a crash after such
// a line does not replace it with UNEXPECTED.
const failure_case failure_cases[] = {
    {"error_then_exit_3", "print working\nprint @error Disc read failed\nexit 3\n", false, L"Disc read failed"},
    {"last_error_counts", "print working\nprint @error First problem\nprint @error Disc read failed\nexit 1\n", false,
     L"Disc read failed"},
    {"error_text_in_utf8", "print working\nprint @error Fehler ✓ 日本\nexit 3\n", false, L"Fehler ✓ 日本"},
    {"error_then_exit_0_without_game", "print working\nprint @error Missing files\n", false, L"Missing files"},
    {"exit_0_without_game", "print working\nexit 0\n", false, UNEXPECTED},
    {"crash", "print working\ncrash\n", false, UNEXPECTED},
    {"game_built_but_exit_4", std::string("print working\n") + BUILD_GAME + "exit 4\n", false, UNEXPECTED},
    {"update_exit_3", "print working\nexit 3\n", true, UNEXPECTED},
    {"update_error_then_crash", "print working\nprint @error Out of memory\ncrash\n", true, L"Out of memory"},
};

class FailedSetup : public testing::TestWithParam<failure_case> {};

TEST_P(FailedSetup, NoticeAfterTheWindowClosesThenExitOne)
{
    const failure_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out(package, c.scenario, c.update);
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    seen_notice notice = wait_for_notice(launcher);
    ASSERT_TRUE(notice.found) << "no failure notice";
    // Asked while the notice is still open, so this proves the order, window first and notice
    // after, and not merely that both are gone in the end. It also fits the missing owner expected
    // below.
    EXPECT_TRUE(windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty()) << "the setup window is gone first";
    EXPECT_EQ(notice.title, NOTICE_TITLE);
    EXPECT_EQ(notice.text, failure_text(c.reason));
    EXPECT_EQ(notice.owner, nullptr);
    EXPECT_EQ(notice.buttons, std::vector<int>{IDOK});
    press(notice.dialog, IDOK);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));

    // Searched for rather than compared, since the log holds the setup's other output lines too.
    // It must survive the failure.
    EXPECT_NE(package.read(L"game\\setup.log").find("working\n"), std::string::npos);
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py")) << "a failed setup keeps its folder";
    if (c.update)
        EXPECT_EQ(package.read(L"game\\saves\\slot1.sav"), "a save");
}

INSTANTIATE_TEST_SUITE_P(Ending, FailedSetup, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// --- what the setup leaves running ------------------------------------------------

TEST(LeftRunning, ProcessWithoutThePipeEndsWithTheAttempt)
{
    // How the setup ends, the dialog this leads to, and the button that closes that dialog without
    // starting another attempt. Either answer ends the launcher with 1.
    struct ending {
        const char* name;
        const char* last_lines;
        std::wstring text;
        int answer;
    };
    // The rejected case expects a question without a file name, as the package gets disc data and
    // the attempt has no image to name.
    const ending endings[] = {
        {"failed", "print @error Disc read failed\nexit 3\n", failure_text(L"Disc read failed"), IDOK},
        {"image_rejected", "print @error-image Wrong disc\nexit 2\n", image_question_text(L"Wrong disc", L""), IDNO},
    };
    for (const ending& e : endings) {
        SCOPED_TRACE(e.name);
        temp_package package(SETUP_PACKAGE_NAME);
        // The child ends at once, its own child stays: only the job can end it.
        // It ends once the process left behind is open here (go.txt): on a
        // loaded machine the job could end that process before it is looked at.
        lay_out_setup(package, std::string("spawn drop setup\\tools\\left.txt\nwaitfor left.txt\nwaitfor go.txt\n") +
                                   e.last_lines);
        package.write(L"setup\\tools\\left.txt", std::string("record left.txt\n") + LINGER);
        add_disc_data(package);

        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        // Opened before go.txt is written, so the handle is there while the process surely still
        // runs. Its end can then be seen later, however soon the job brings it about.
        recorded_process left(package, L"left.txt");
        package.write(L"go.txt", "");
        ASSERT_TRUE(left.opened());
        EXPECT_TRUE(left.in_job);
        seen_notice notice = wait_for_notice(launcher);
        ASSERT_TRUE(notice.found);
        EXPECT_EQ(notice.text, e.text);
        // The dialog is still unanswered at this point. The process must end with the attempt, not
        // only when the launcher itself goes.
        EXPECT_TRUE(left.ends_within(SETUP_WAIT_MS)) << "still running while the launcher asks";
        // A wait of 0 only looks: the launcher is still running, so its own exit cannot be what
        // ended the process.
        EXPECT_FALSE(launcher.wait(0).has_value());
        press(notice.dialog, e.answer);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
    }
}

// The launcher must take the end of the setup process as the end of the attempt, not the end of
// its output. The server keeps the pipe open for 600000 ms, ten minutes, so waiting for the pipe
// to close would leave the window short of its ready state.
TEST(LeftRunning, ProcessHoldingThePipeEndsWhenTheSetupDoes)
{
    temp_package package(SETUP_PACKAGE_NAME);
    // A server the setup started and forgot: it keeps the output pipe and a
    // file in the setup folder open, asleep for minutes. The setup goes on
    // once the server is open here (go.txt), before the job can end it.
    lay_out_setup(package, std::string("spawn keep setup\\tools\\server.txt\nwaitfor server.txt\nwaitfor go.txt\n") +
                               BUILD_GAME + "print @progress 95 Last step\n");
    package.write(L"setup\\tools\\server.txt",
                  "hold setup\\runtime\\server.dat\nprint server up\nrecord server.txt\nsleep 600000\n");
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    recorded_process server(package, L"server.txt");
    package.write(L"go.txt", "");
    ASSERT_TRUE(server.opened()) << server.why_not_opened();
    EXPECT_TRUE(server.in_job);

    setup_view ready = wait_for_ready(window);
    EXPECT_EQ(ready.status, L"Setup complete.") << "the server's pipe kept the setup counted as running";
    EXPECT_TRUE(server.ends_within(SETUP_WAIT_MS)) << "the server outlived the setup";
    std::string log = package.read(L"game\\setup.log");
    EXPECT_NE(log.find("server up\n"), std::string::npos) << "what the server wrote before stays in the log";
    const std::string last = "@progress 95 Last step\n";
    // The server prints its line before it records server.txt, and the setup waits for that
    // record, so "server up" comes first and the setup's own last line must end the log. The size
    // is tested first because the subtraction would wrap around on a shorter log and compare would
    // throw.
    EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
    // The server holds a file open inside the setup folder, so the folder can be removed
    // completely only once the server has ended. That fixes the order: end the job's processes,
    // then clean up.
    EXPECT_FALSE(package.exists(L"setup")) << "the server's files kept the setup folder";
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
}

// --- a rejected disc image -----------------------------------------------------------

struct rejected_case {
    const char* name;
    std::string scenario;
    bool update;
    std::wstring image;  // in place_game_iso_here; empty: the disc data is there instead
    std::wstring reason;
    bool choose_then_cancel;  // else No
};

// An @error-image line asks for another image whatever the exit code, as long as the attempt did
// not succeed: 2, 1 and even 0 without a game all lead to the question. In "plain_error_before"
// the earlier "Read error" is passed over, and the question gives "Wrong region".
const rejected_case rejected_cases[] = {
    {"image_in_folder_no", "print @error-image Not a Kestrune disc (SLES-00001)\nexit 2\n", false,
     L"Kestrune (USA) Jörg ✓ 日本.iso", L"Not a Kestrune disc (SLES-00001)", false},
    {"no_image_chooser_cancelled", "print @error-image Not a Kestrune disc\nexit 2\n", false, L"",
     L"Not a Kestrune disc", true},
    {"update_image_chooser_cancelled", "print @error-image Wrong region\nexit 2\n", true, L"a.iso", L"Wrong region",
     true},
    {"update_no_image_no", "print @error-image Wrong region\nexit 2\n", true, L"", L"Wrong region", false},
    {"plain_error_before", "print @error Read error\nprint @error-image Wrong region\nexit 2\n", false, L"a.iso",
     L"Wrong region", false},
    {"exit_0_without_game", "print @error-image Truncated image\n", false, L"a.iso", L"Truncated image", false},
    {"game_built_but_exit_1", std::string("print @error-image Truncated image\n") + BUILD_GAME + "exit 1\n", false,
     L"", L"Truncated image", true},
};

class RejectedImage : public testing::TestWithParam<rejected_case> {};

TEST_P(RejectedImage, QuestionAfterTheWindowAndDecliningEndsWithOne)
{
    const rejected_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out(package, c.scenario, c.update);
    // The two ways to satisfy the launcher's need for a disc. With disc data there is no image,
    // and the question expected below has no "File:" paragraph; with an image it names the path in
    // place_game_iso_here.
    if (c.image.empty())
        add_disc_data(package);
    else
        package.write(L"place_game_iso_here\\" + c.image, "image");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    seen_notice question = wait_for_notice(launcher);
    ASSERT_TRUE(question.found) << "no image question";
    EXPECT_TRUE(windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty());
    EXPECT_EQ(question.title, NOTICE_TITLE);
    EXPECT_EQ(question.text,
              image_question_text(c.reason, c.image.empty() ? L"" : package.path(L"place_game_iso_here\\" + c.image)));
    EXPECT_EQ(question.owner, nullptr);
    EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
    if (c.choose_then_cancel) {
        press(question.dialog, IDYES);
        HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
        ASSERT_NE(chooser, nullptr) << "Yes opens the file chooser";
        // The message a click on the chooser's Cancel button would send. It is posted, so the test
        // does not depend on how long the chooser takes to handle it.
        PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    } else {
        press(question.dialog, IDNO);
    }
    // Another attempt or notice would keep the launcher from ending.
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py"));
}

INSTANTIATE_TEST_SUITE_P(Declined, RejectedImage, testing::ValuesIn(rejected_cases),
                         [](const testing::TestParamInfo<rejected_case>& info) { return std::string(info.param.name); });

// The parameterized tests run under the name Declined/RejectedImage, so this plain TEST forms a
// suite of its own and takes no parameter. It covers the other side of those cases: with exit code
// 0 and a game in place, the image error is ignored.
TEST(RejectedImage, FinishedGameWinsOverTheImageError)
{
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "first run");
        temp_package package(SETUP_PACKAGE_NAME);
        // An update that exits 0 finds the game in place: finished as well.
        std::string scenario = std::string("print @error-image Odd image\n") + (update ? "" : BUILD_GAME);
        lay_out(package, scenario, update);
        add_disc_data(package);

        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
        ASSERT_NE(window, nullptr);
        setup_view ready = wait_for_ready(window);
        EXPECT_EQ(ready.status, L"Setup complete.");
        EXPECT_EQ(ready.title, update ? UPDATE_TITLE : SETUP_TITLE);
        EXPECT_TRUE(ready.launch_shown);
        // Nothing may come, so a passing run spends the full 300 ms here, once in each round. An
        // image question shown beside the ready window would be caught.
        EXPECT_EQ(wait_for_dialog(launcher.id(), 300), nullptr);
        click_button(window, ID_CLOSE_BUTTON);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    }
}

// --- another image after a rejected one ------------------------------------------------

struct retry_case {
    const char* name;
    bool update;
    bool image_in_folder;  // else the disc data is there and the first attempt has no image
};

// Each setting is tried both ways across the two cases, though not in all four combinations.
const retry_case retry_cases[] = {
    {"first_run_with_image", false, true},
    {"update_without_image", true, false},
};

class AnotherImage : public testing::TestWithParam<retry_case> {};

// Each attempt is held by a file of its own, go1.txt and then go2.txt, so that the window and the
// recorded command line can be checked before the attempt moves on. The records have different
// names too: first.txt cannot be taken for proof that the second attempt ran.
TEST_P(AnotherImage, SecondAttemptGetsTheChosenImageUnderTheSameTitle)
{
    const retry_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    // The first attempt of a first run leaves a game executable behind: the
    // title and heading still stay those of a first run.
    // Its output is longer than the second's: a log written over without
    // truncation would keep a tail of it.
    std::string first = std::string("record first.txt\nprint first attempt output\n"
                                    "print first attempt, more output than the second attempt has\n") +
                        (c.update ? "" : "copy setup\\payload\\game.exe > game\\Kestrune Zorizu.exe\n") +
                        "waitfor go1.txt\nprint @error-image Not a Kestrune disc\nexit 2\n";
    lay_out(package, first, c.update);
    // Stays empty when the disc data is used. Both the expected command line and the expected
    // question take an empty image to mean that there was none.
    std::wstring first_image;
    if (c.image_in_folder) {
        package.write(L"place_game_iso_here\\a.iso", "image");
        first_image = package.path(L"place_game_iso_here\\a.iso");
    } else {
        add_disc_data(package);
    }
    // Settled once and compared with both windows: the game executable left by the first attempt
    // must not turn a first run into an update.
    const std::wstring title = c.update ? UPDATE_TITLE : SETUP_TITLE;
    const std::wstring heading = c.update ? update_heading(L"1.2.0") : FIRST_BUILD_HEADING;

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    setup_view view = read_setup_window(window);
    EXPECT_EQ(view.title, title);
    EXPECT_EQ(view.heading, heading);
    EXPECT_EQ(from_utf8(read_child_record(package, L"first.txt", SETUP_WAIT_MS)["command_line"]),
              expected_setup_command_line(package, first_image));
    package.write(L"go1.txt", "");

    seen_notice question = wait_for_notice(launcher);
    ASSERT_TRUE(question.found);
    EXPECT_EQ(question.text, image_question_text(L"Not a Kestrune disc", first_image));
    // The next attempt starts the script anew: it now finishes.
    package.add_script(std::string("record second.txt\nprint second attempt output\nwaitfor go2.txt\n") + BUILD_GAME);
    const std::wstring other = package.path(L"other discs ✓\\Kestrune (USA) undub 日本.iso");
    package.write(L"other discs ✓\\Kestrune (USA) undub 日本.iso", "image");
    // The new script and the image are already in place by now. The second attempt starts as soon
    // as the chooser is answered, and would otherwise run the first scenario again.
    press(question.dialog, IDYES);
    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    ASSERT_NE(chooser, nullptr);
    choose_in_file_chooser(chooser, other);

    // The second attempt must be given the chosen image, even where a.iso still lies in
    // place_game_iso_here or the disc data is there.
    EXPECT_EQ(from_utf8(read_child_record(package, L"second.txt", SETUP_WAIT_MS)["command_line"]),
              expected_setup_command_line(package, other));
    HWND second = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(second, nullptr);
    view = read_setup_window(second);
    EXPECT_EQ(view.title, title);
    EXPECT_EQ(view.heading, heading);
    package.write(L"go2.txt", "");
    setup_view ready = wait_for_ready(second);
    EXPECT_EQ(ready.status, L"Setup complete.");
    EXPECT_EQ(ready.title, title);
    click_button(second, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));

    std::string log = package.read(L"game\\setup.log");
    // Compared as a whole, not searched: record, waitfor and the building of the game add no line,
    // so the one printed line is all the log may hold.
    EXPECT_EQ(log, "second attempt output\n") << "the log is started anew";
    if (c.update)
        EXPECT_EQ(package.read(L"game\\saves\\slot1.sav"), "a save");
}

INSTANTIATE_TEST_SUITE_P(Retry, AnotherImage, testing::ValuesIn(retry_cases),
                         [](const testing::TestParamInfo<retry_case>& info) { return std::string(info.param.name); });

// --- stopping the setup -------------------------------------------------------------

enum class stop_way { cancel_button, close_box };

// WM_CLOSE is what the close box leads to. It is posted because a sent message returns only once
// it has been handled, and the stop question may open within that handling, leaving the test stuck
// before it could answer.
void ask_to_stop(HWND window, stop_way way)
{
    if (way == stop_way::cancel_button)
        click_button(window, ID_CANCEL_BUTTON);
    else
        PostMessageW(window, WM_CLOSE, 0, 0);
}

// The scenario stays at 60 for 300 ms after go.txt, long enough for the polling to collect a view
// of "Going on". Without that pause the window could pass from 10 to ready between two looks.
TEST(StopQuestion, IsOwnedByTheWindowAndNoKeepsTheSetupGoing)
{
    for (stop_way way : {stop_way::cancel_button, stop_way::close_box}) {
        SCOPED_TRACE(way == stop_way::cancel_button ? "Cancel" : "close box");
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, std::string("print @progress 10 Working\nwaitfor go.txt\nprint @progress 60 Going on\n"
                                           "sleep 300\n") +
                                   BUILD_GAME);
        add_disc_data(package);

        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(wait_for_status(window, L"Working").status, L"Working");
        ask_to_stop(window, way);
        seen_notice question = wait_for_notice(launcher);
        ASSERT_TRUE(question.found) << "no stop question";
        EXPECT_EQ(question.title, NOTICE_TITLE);
        EXPECT_EQ(question.text, STOP_QUESTION);
        // Unlike the notices after an attempt, which have no owner, this question belongs to the
        // setup window, which is still open. No is the default, so pressing Enter by accident does
        // not end a setup that takes minutes.
        EXPECT_EQ(question.owner, window);
        EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
        EXPECT_EQ(question.default_button, IDNO);
        press(question.dialog, IDNO);
        // The setup goes on only after the question has closed, so this test covers an answer
        // given in time. The LateStop tests cover a setup that ends while the question is still
        // open.
        EXPECT_TRUE(wait_until_gone(question.dialog, SETUP_WAIT_MS));

        package.write(L"go.txt", "");
        std::vector<setup_view> seen;
        setup_view ready = wait_for_ready(window, &seen);
        EXPECT_TRUE(seen_status(seen, L"Going on", 60)) << "progress goes on after No";
        EXPECT_EQ(ready.status, L"Setup complete.");
        click_button(window, ID_CLOSE_BUTTON);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
        EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe"));
    }
}

struct stop_case {
    const char* name;
    const char* before;  // lines the setup printed before the stop
    stop_way way;
};

// The last two cases have an error on record before the stop. Once the stop is confirmed, that
// error must lead neither to the failure notice nor to the image question.
const stop_case stop_cases[] = {
    {"cancel_button", "", stop_way::cancel_button},
    {"close_box", "", stop_way::close_box},
    {"after_image_error", "print @error-image Wrong disc\n", stop_way::cancel_button},
    {"after_error", "print @error Disc read failed\n", stop_way::close_box},
};

class StopConfirmed : public testing::TestWithParam<stop_case> {};

// Three processes are followed: the setup itself, one it started that keeps the output pipe, and
// one that dropped it. All would sleep for a minute, and Yes must end every one of them.
TEST_P(StopConfirmed, EndsTheSetupAndWhatItStartedWithoutANotice)
{
    const stop_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, std::string("record child.txt\nspawn keep setup\\tools\\keep.txt\n"
                                       "spawn drop setup\\tools\\drop.txt\n") +
                               c.before + "print @progress 30 Working\n" + LINGER);
    package.write(L"setup\\tools\\keep.txt", std::string("record keep.txt\n") + LINGER);
    package.write(L"setup\\tools\\drop.txt", std::string("record drop.txt\n") + LINGER);
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    recorded_process child(package, L"child.txt");
    recorded_process keeps_pipe(package, L"keep.txt");
    recorded_process drops_pipe(package, L"drop.txt");
    ASSERT_TRUE(child.opened() && keeps_pipe.opened() && drops_pipe.opened());
    // Once this shows, the line before it has been read as well.
    ASSERT_EQ(wait_for_status(window, L"Working").status, L"Working");

    ask_to_stop(window, c.way);
    seen_notice question = wait_for_notice(launcher);
    ASSERT_TRUE(question.found);
    ASSERT_EQ(question.text, STOP_QUESTION);
    // The question is still open here. Asking must not already stop or harm the setup, or No could
    // not let it go on.
    EXPECT_TRUE(child.running() && keeps_pipe.running() && drops_pipe.running()) << "nothing ends before Yes";
    press(question.dialog, IDYES);

    EXPECT_TRUE(child.ends_within(SETUP_WAIT_MS));
    EXPECT_TRUE(keeps_pipe.ends_within(SETUP_WAIT_MS));
    EXPECT_TRUE(drops_pipe.ends_within(SETUP_WAIT_MS));
    // A notice or another question would keep the launcher from ending.
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
    EXPECT_FALSE(package.exists(L"game\\Kestrune Zorizu.exe"));
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py"));
    EXPECT_NE(package.read(L"game\\setup.log").find("@progress 30 Working\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Way, StopConfirmed, testing::ValuesIn(stop_cases),
                         [](const testing::TestParamInfo<stop_case>& info) { return std::string(info.param.name); });

// Once the setup shows "Working", Cancel; the stop question stays open.
void ask_to_stop_while_working(const child_process& launcher, HWND* window, seen_notice* question)
{
    *window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    // A failed ASSERT leaves only this function, and needs it to return void; hence the results go
    // out through pointers. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on
    // with a null window or a question that was never found.
    ASSERT_NE(*window, nullptr);
    ASSERT_EQ(wait_for_status(*window, L"Working").status, L"Working");
    click_button(*window, ID_CANCEL_BUTTON);
    *question = wait_for_notice(launcher);
    ASSERT_TRUE(question->found);
    ASSERT_EQ(question->text, STOP_QUESTION);
}

// The answer comes too late to mean anything: by the time Yes is pressed the game is built. The
// launcher has to look at the state when the answer arrives, not at the state when the question
// was asked.
TEST(LateStop, ConfirmedAfterTheSetupFinishedStopsNothing)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, std::string("print @progress 10 Working\nwaitfor go.txt\nsleep 200\n") + BUILD_GAME);
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = nullptr;
    seen_notice question;
    ASSERT_NO_FATAL_FAILURE(ask_to_stop_while_working(launcher, &window, &question));

    // The setup ends and the window becomes ready under the open question.
    package.write(L"go.txt", "");
    setup_view ready = wait_for_ready(window);
    ASSERT_EQ(ready.status, L"Setup complete.");
    // If the question had closed when the setup finished, pressing Yes would reach nothing and the
    // rest of the test would prove nothing.
    ASSERT_TRUE(IsWindow(question.dialog));
    press(question.dialog, IDYES);
    EXPECT_TRUE(wait_until_gone(question.dialog, SETUP_WAIT_MS));

    // The window's thread answering again means its handling of Yes is over;
    // a close it had posted would still come: that is waited for, bounded.
    DWORD_PTR ignored = 0;
    EXPECT_TRUE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SETUP_WAIT_MS, &ignored));
    // Here running out of time is the good result, so a passing run waits the full two seconds.
    EXPECT_FALSE(wait_until_gone(window, 2000)) << "Yes closed a ready window";
    setup_view after = read_setup_window(window);
    EXPECT_TRUE(after.exists) << "Yes must not close a ready window";
    EXPECT_EQ(after.status, L"Setup complete.");
    EXPECT_EQ(after.heading, GAME_READY_HEADING);
    EXPECT_TRUE(after.launch_shown);
    EXPECT_TRUE(after.close_shown);
    // The window could remain for a moment while the launcher is on its way out; this checks that
    // the launcher still runs and waits for the Close button, which then ends it with 0.
    EXPECT_FALSE(launcher.wait(0).has_value());
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe"));
    EXPECT_FALSE(package.exists(L"setup"));
}

// The setup fails while the question is unanswered. The window closes and takes the question it
// owns along, and the failure is then reported as if no stop had been asked for.
TEST(LateStop, SetupFailingUnderTheQuestionGetsTheFailureNotice)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "print @progress 10 Working\nwaitfor go.txt\nprint @error Late failure\nexit 3\n");
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = nullptr;
    seen_notice question;
    ASSERT_NO_FATAL_FAILURE(ask_to_stop_while_working(launcher, &window, &question));

    package.write(L"go.txt", "");
    EXPECT_TRUE(wait_until_gone(window, SETUP_WAIT_MS));
    // This has to come before the next wait_for_notice, which takes any dialog of the launcher:
    // with the old question still up, it could be read in place of the failure notice.
    EXPECT_TRUE(wait_until_gone(question.dialog, SETUP_WAIT_MS)) << "the question goes with its window";
    seen_notice notice = wait_for_notice(launcher);
    ASSERT_TRUE(notice.found);
    EXPECT_EQ(notice.text, failure_text(L"Late failure"));
    EXPECT_EQ(notice.owner, nullptr);
    press(notice.dialog, IDOK);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

}  // namespace
