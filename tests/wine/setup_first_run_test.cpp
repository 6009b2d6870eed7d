// The real launcher's setup way under Wine, from the first double-click: which
// disc image the setup gets, the disc prompt and the file chooser, and a setup
// that finishes, from its progress to "Setup complete." and what comes after.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

namespace {

// Compared whole with the text of the notice, so a change to the launcher's wording or blank lines
// must be made here too. The "folders_only" image case and the OK path of the chooser both check
// it.
const wchar_t DISC_PROMPT[] =
    L"The first time it starts, Kestrune Zorizu builds the game from your own copy of Kestrune (USA).\n\n"
    L"No disc image was found in the place_game_iso_here folder. Choose your .iso file in the next window.\n\n"
    L"(With the image in place_game_iso_here, this question is skipped.)";

// Takes the command line from the child's own record, so the tests compare what reached the setup
// process rather than what the launcher meant to pass. It waits for child.txt, because the
// launcher starts the setup in its own time.
std::wstring command_line_of_child(const temp_package& package)
{
    return from_utf8(read_child_record(package, L"child.txt", SETUP_WAIT_MS)["command_line"]);
}

// Answers the "did not finish" notice that RECORD_AND_FAIL leads to; the exit code.
std::optional<DWORD> end_failed_run(child_process& launcher)
{
    // The launcher stays up until this notice is answered, so every test whose scenario fails on
    // purpose has to come through here. A missing notice is recorded as a failure without leaving
    // the function, and the wait below still yields a result to compare.
    HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    EXPECT_NE(notice, nullptr);
    if (notice) {
        EXPECT_EQ(notice_text(notice), L"The setup did not finish:\n\nstop here\n\nThe details are in game\\setup.log.");
        press(notice, IDOK);
    }
    // Empty when the launcher has not ended in time. Callers compare with an optional holding 1,
    // so a launcher that hangs fails the same check as one that ends with the wrong code.
    return launcher.wait(SETUP_WAIT_MS);
}

// --- which image --------------------------------------------------------------

struct image_case {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::wstring> files;    // in place_game_iso_here
    std::vector<std::wstring> folders;  // in place_game_iso_here
    std::wstring chosen;                // empty: none found, the disc prompt follows
};

const image_case image_cases[] = {
    {"uppercase_sorts_first", {L"b.iso", L"Z.iso", L"a.iso"}, {L"x.iso"}, L"Z.iso"},
    {"lowercase_only", {L"b.iso", L"a.iso"}, {}, L"a.iso"},
    {"a_folder_is_never_chosen", {L"b.iso"}, {L"A.iso"}, L"b.iso"},
    {"extension_case_ignored", {L"m.ISO", L"n.iso", L"a.img"}, {}, L"m.ISO"},
    {"non_ascii_name", {L"Kestrune (USA) Jörg ✓ 日本.iso"}, {}, L"Kestrune (USA) Jörg ✓ 日本.iso"},
    {"folders_only", {L"readme.txt"}, {L"x.iso"}, L""},
};

class ImageInFolder : public testing::TestWithParam<image_case> {};

// Lays out a package whose setup records its command line and then fails, fills the image folder
// from the case and starts the real launcher on it. The recorded command line shows which image
// was chosen, and the failing setup brings the run to an end with exit code 1 without building
// anything.
TEST_P(ImageInFolder, SmallestNameIsPassedWithIso)
{
    const image_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, RECORD_AND_FAIL);
    package.make_folder(L"place_game_iso_here");
    for (const std::wstring& file : c.files)
        package.write(L"place_game_iso_here\\" + file, "image");
    for (const std::wstring& folder : c.folders)
        package.make_folder(L"place_game_iso_here\\" + folder);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    ASSERT_TRUE(launcher.started());
    // With no usable image the launcher asks instead of starting the setup. Cancelling ends it
    // with 1, and there is no "did not finish" notice to answer, hence the return before
    // end_failed_run.
    if (c.chosen.empty()) {
        HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(notice_text(prompt), DISC_PROMPT);
        press(prompt, IDCANCEL);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
        EXPECT_FALSE(package.exists(L"child.txt"));
        return;
    }
    EXPECT_EQ(command_line_of_child(package),
              expected_setup_command_line(package, package.path(L"place_game_iso_here\\" + c.chosen)));
    EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
}

INSTANTIATE_TEST_SUITE_P(Folder, ImageInFolder, testing::ValuesIn(image_cases),
                         [](const testing::TestParamInfo<image_case>& info) { return std::string(info.param.name); });

// What counts as disc data: both markers, files or folders; one alone does not.
struct disc_data_case {
    const char* name;
    std::vector<std::wstring> files;    // in the package
    std::vector<std::wstring> folders;  // in the package
    bool image_passed;                  // place_game_iso_here\a.iso is given, else no image
};

// The same a.iso lies in the image folder in each case, so the only thing that decides whether it
// is passed is the pair of markers. "marker_folders" pins down that the markers are tested for
// existence alone: folders of those names count as well as files.
const disc_data_case disc_data_cases[] = {
    {"both_markers", {L"game\\data\\disc_index.txt", L"game\\data\\KSTR_001.01"}, {}, false},
    {"index_alone", {L"game\\data\\disc_index.txt"}, {}, true},
    {"data_alone", {L"game\\data\\KSTR_001.01"}, {}, true},
    {"marker_folders", {}, {L"game\\data\\disc_index.txt", L"game\\data\\KSTR_001.01"}, false},
};

class DiscData : public testing::TestWithParam<disc_data_case> {};

TEST_P(DiscData, BothMarkersMeanNoImageOtherwiseTheFolderIsScanned)
{
    const disc_data_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, RECORD_AND_FAIL);
    for (const std::wstring& file : c.files)
        package.write(file, "x");
    for (const std::wstring& folder : c.folders)
        package.make_folder(folder);
    package.write(L"place_game_iso_here\\a.iso", "image");  // with disc data, not even looked at

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    // The empty path stands for a command line without an image. It also shows that no disc prompt
    // came up in the "both_markers" case: nobody would answer it here, and the child's record
    // would never appear.
    EXPECT_EQ(command_line_of_child(package),
              expected_setup_command_line(package, c.image_passed ? package.path(L"place_game_iso_here\\a.iso") : L""));
    EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
}

INSTANTIATE_TEST_SUITE_P(Markers, DiscData, testing::ValuesIn(disc_data_cases),
                         [](const testing::TestParamInfo<disc_data_case>& info) { return std::string(info.param.name); });

// --- the disc prompt and the file chooser ---------------------------------------

TEST(DiscPrompt, OkOpensTheChooserAndTheChosenPathIsPassed)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, RECORD_AND_FAIL);
    // Anywhere, any name: the chooser's path is passed on unchanged.
    const std::wstring image = package.path(L"my discs ✓\\Kestrune (USA) 日本 copy.iso");
    package.write(L"my discs ✓\\Kestrune (USA) 日本 copy.iso", "image");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(window_text(prompt), L"Kestrune Zorizu");
    EXPECT_EQ(notice_text(prompt), DISC_PROMPT);
    // No setup window exists yet at this point, so neither the prompt nor the chooser after it has
    // an owner.
    EXPECT_EQ(GetWindow(prompt, GW_OWNER), nullptr);
    EXPECT_EQ(dialog_buttons(prompt), (std::vector<int>{IDOK, IDCANCEL}));
    press(prompt, IDOK);

    // Looked up by title because the prompt that was just answered is a dialog of the same process
    // and may still be closing.
    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    ASSERT_NE(chooser, nullptr) << "no file chooser";
    EXPECT_EQ(GetWindow(chooser, GW_OWNER), nullptr);
    choose_in_file_chooser(chooser, image);
    EXPECT_EQ(command_line_of_child(package), expected_setup_command_line(package, image));
    EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
}

TEST(DiscPrompt, DecliningEndsBeforeTheSetupStarts)
{
    // Three ways to say no: the prompt's Cancel button, the prompt's close box, and OK followed by
    // Cancel in the chooser. Each gets a fresh package and launcher and must end the same way:
    // exit code 1, no child record and no log. The trace prints the value as a number, so 2 means
    // the chooser was cancelled.
    enum class decline { prompt_cancel, prompt_closed, chooser_cancel };
    for (decline way : {decline::prompt_cancel, decline::prompt_closed, decline::chooser_cancel}) {
        SCOPED_TRACE(static_cast<int>(way));
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, RECORD_AND_FAIL);
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
        ASSERT_NE(prompt, nullptr);
        if (way == decline::prompt_cancel) {
            press(prompt, IDCANCEL);
        } else if (way == decline::prompt_closed) {
            PostMessageW(prompt, WM_CLOSE, 0, 0);
        } else {
            press(prompt, IDOK);
            HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
            ASSERT_NE(chooser, nullptr);
            // The message a click on the chooser's Cancel button would send to its dialog. It is
            // posted, so the test does not block while the chooser closes.
            PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
        EXPECT_FALSE(package.exists(L"child.txt")) << "the setup must not start";
        EXPECT_FALSE(package.exists(L"game\\setup.log"));
        EXPECT_TRUE(windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty());
    }
}

// --- a setup that finishes --------------------------------------------------------

// Paced progress, then the game is built; the setup ends when the test says so.
const std::string FINISHING =
    std::string("print @progress 10 Reading the disc\nsleep 400\nprint @progress 55 Building the game\nsleep 400\n") +
    BUILD_GAME + "print @progress 90 Almost done\nwaitfor go.txt\n";

// The window at the moment it starts the removal's thread, read while the
// whole launcher stands still: the test attaches to it as its debugger, and a
// new thread's event holds every thread of the launcher until it is answered.
// Read without messages (the window's thread cannot answer them then).
struct removal_start {
    bool caught = false;
    std::wstring heading, status;
    bool cancel_shown = false, cancel_enabled = false, launch_shown = false;
    // What untouched() said while the launcher was held: read later, a loaded
    // machine has let the removal run meanwhile.
    bool untouched = false;
};

// InternalGetWindowText reads the text the window manager keeps and sends no WM_GETTEXT, which
// would hang here: the thread that would answer it is stopped by the debugger. The buffer starts
// empty, so a failed read gives an empty string, and longer text is cut at 1023 characters.
std::wstring server_text(HWND window)
{
    wchar_t text[1024] = L"";
    InternalGetWindowText(window, text, 1024);
    return text;
}

// Attaches, lets the setup end by go(), and answers the launcher's debug events
// until a thread starts while the status reads "Removing the setup files";
// untouched() is asked then, before the thread runs. Then it detaches.
// Bounded by timeout_ms.
removal_start catch_removal_start(const child_process& launcher, HWND window, const std::function<void()>& go,
                                  const std::function<bool()>& untouched, unsigned timeout_ms)
{
    removal_start seen;
    if (!DebugActiveProcess(launcher.id())) {
        ADD_FAILURE() << "cannot attach to the launcher, error " << GetLastError();
        go();
        return seen;
    }
    DebugSetProcessKillOnExit(FALSE);
    HWND head = control_of_class(window, L"Static", 0);
    HWND status = control_of_class(window, L"Static", 1);
    bool went = false, ended = false;
    DWORD start = GetTickCount();
    while (!seen.caught && !ended && GetTickCount() - start < timeout_ms) {
        // The attach break comes first; should it not, the setup goes on all the same.
        if (!went && GetTickCount() - start > 2000) {
            go();
            went = true;
        }
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, 50))
            continue;
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT && !went) {
                go();
                went = true;
            } else {
                answer = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case CREATE_THREAD_DEBUG_EVENT:
            if (went && server_text(status) == L"Removing the setup files") {
                seen.caught = true;
                seen.heading = server_text(head);
                seen.status = server_text(status);
                seen.cancel_shown = IsWindowVisible(control_with_id(window, ID_CANCEL_BUTTON));
                seen.cancel_enabled = IsWindowEnabled(control_with_id(window, ID_CANCEL_BUTTON));
                seen.launch_shown = IsWindowVisible(control_with_id(window, ID_LAUNCH_BUTTON));
                seen.untouched = untouched();
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            ended = true;
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    DebugActiveProcessStop(launcher.id());
    if (!went)
        go();
    return seen;
}

// Status and bar must match in one and the same view, so a text shown beside the previous value
// does not count. FINISHING holds its first two steps for 400 ms each, to give the polling time to
// see them.
bool seen_status(const std::vector<setup_view>& seen, const std::wstring& status, int bar)
{
    return std::any_of(seen.begin(), seen.end(),
                       [&](const setup_view& v) { return v.status == status && v.bar == bar; });
}

// Runs the finishing setup to the ready state; the launcher keeps running.
HWND run_to_ready(temp_package& package, child_process& launcher, std::vector<setup_view>& seen)
{
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    EXPECT_NE(window, nullptr) << "no setup window";
    if (!window)
        return nullptr;
    setup_view ready = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS, &seen);
    EXPECT_TRUE(ready.exists);
    EXPECT_EQ(ready.status, L"Setup complete.");
    (void)package;
    // Returned even if "Setup complete." never showed. That is already recorded as a failure, and
    // the caller can still close the launcher through the window.
    return window;
}

TEST(FinishedSetup, FollowsProgressRemovesTheSetupAndLaunchesTheGame)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, FINISHING);
    package.write(L"setup\\runtime\\src\\file.c", "int x;\n");
    package.write(L"place_game_iso_here\\a.iso", "image");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L"--windowed -w 1"), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr) << "no setup window";
    std::vector<setup_view> seen;
    ASSERT_EQ(wait_for_view(window, [](const setup_view& v) { return v.status == L"Almost done"; }, SETUP_WAIT_MS,
                            &seen)
                  .status,
              L"Almost done");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().title, L"Kestrune Zorizu setup");
    EXPECT_EQ(seen.front().heading, FIRST_BUILD_HEADING);
    EXPECT_TRUE(seen_status(seen, L"Reading the disc", 10));
    EXPECT_TRUE(seen_status(seen, L"Building the game", 55));
    EXPECT_TRUE(seen_status(seen, L"Almost done", 90));

    removal_start removing =
        catch_removal_start(
            launcher, window, [&] { package.write(L"go.txt", ""); },
            [&] { return package.exists(L"setup\\runtime\\src\\file.c"); }, SETUP_WAIT_MS);
    ASSERT_TRUE(removing.caught) << "the removal's start was never seen";
    EXPECT_EQ(removing.heading, FIRST_BUILD_HEADING);
    EXPECT_TRUE(removing.cancel_shown);
    EXPECT_FALSE(removing.cancel_enabled);
    EXPECT_FALSE(removing.launch_shown);
    EXPECT_TRUE(removing.untouched) << "the removal ran before the window said so";

    ASSERT_EQ(wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS)
                  .status,
              L"Setup complete.");
    setup_view ready = read_setup_window(window);
    EXPECT_EQ(ready.title, L"Kestrune Zorizu setup");
    EXPECT_EQ(ready.heading, GAME_READY_HEADING);
    EXPECT_EQ(ready.bar, 100);
    EXPECT_FALSE(ready.cancel_shown);
    EXPECT_TRUE(ready.close_shown);
    EXPECT_TRUE(ready.launch_shown);
    EXPECT_TRUE(ready.launch_focused);
    EXPECT_FALSE(package.exists(L"setup")) << "the setup folder is gone before the window is ready";
    EXPECT_TRUE(package.game_records().empty());

    click_button(window, ID_LAUNCH_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    auto records = package.wait_for_game_records(1, SETUP_WAIT_MS);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command_line, L"\"" + package.path(L"game\\Kestrune Zorizu.exe") + L"\" --windowed -w 1");
    EXPECT_EQ(records[0].folder, package.path(L"game"));
    std::string log = package.read(L"game\\setup.log");
    EXPECT_NE(log.find("@progress 55 Building the game\n"), std::string::npos) << log;

    // The next start goes straight to the game, without a window of its own.
    child_process again(package.launcher(), quoted_command(package.launcher(), L"-x"), package.root());
    bool window_seen = false;
    EXPECT_EQ(again.wait_seeing_windows(SETUP_WAIT_MS, &window_seen), std::optional<DWORD>(0));
    EXPECT_FALSE(window_seen) << "the second start showed a window";
    records = package.wait_for_game_records(2, SETUP_WAIT_MS);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].command_line, L"\"" + package.path(L"game\\Kestrune Zorizu.exe") + L"\" -x");
}

TEST(FinishedSetup, CloseSetupOrTheCloseBoxEndWithoutTheGame)
{
    for (bool close_box : {false, true}) {
        SCOPED_TRACE(close_box ? "close box" : "Close Setup");
        temp_package package(SETUP_PACKAGE_NAME);
        // This scenario has no wait in it, and the disc data added below keeps the disc prompt
        // away, so the run reaches the ready state without help.
        lay_out_setup(package, BUILD_GAME);
        add_disc_data(package);
        // Counted: a game started at the close shows even before it writes its record.
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root(), true);
        std::vector<setup_view> seen;
        HWND window = run_to_ready(package, launcher, seen);
        ASSERT_NE(window, nullptr);
        // The setup and what Wine starts for it (a console host) have all started by now.
        const unsigned before_the_close = launcher.processes_started();
        if (close_box)
            PostMessageW(window, WM_CLOSE, 0, 0);
        else
            click_button(window, ID_CLOSE_BUTTON);
        // Closing a finished setup is a success and gives 0, unlike declining the disc prompt,
        // which gives 1.
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
        // Comes before the count is read again, so that a process started late by anything in the
        // tree is included in it.
        EXPECT_TRUE(launcher.tree_ends_within(SETUP_WAIT_MS));
        EXPECT_EQ(launcher.processes_started(), before_the_close) << "a process started at the close";
        EXPECT_TRUE(package.game_records().empty()) << "no game without Launch Game";
        EXPECT_FALSE(package.exists(L"setup"));
        EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe"));
    }
}

}  // namespace
