// The real launcher's setup way under Wine, from the first double-click: which
// disc image the setup gets, the disc prompt and the file chooser, and a setup
// that finishes, from its progress to "Setup complete." and what comes after.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

namespace {

const wchar_t DISC_PROMPT[] =
    L"The first time it starts, Kestrune Zorizu builds the game from your own copy of Kestrune (USA).\n\n"
    L"No disc image was found in the place_game_iso_here folder. Choose your .iso file in the next window.\n\n"
    L"(With the image in place_game_iso_here, this question is skipped.)";

// Records the command line it was given, then fails so the run ends quickly.
const char RECORD_AND_FAIL[] = "record child.txt\nprint @error stop here\nexit 3\n";

std::wstring command_line_of_child(const temp_package& package)
{
    return from_utf8(read_child_record(package, L"child.txt", SETUP_WAIT_MS)["command_line"]);
}

// Answers the "did not finish" notice that RECORD_AND_FAIL leads to; the exit code.
std::optional<DWORD> end_failed_run(child_process& launcher)
{
    HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    EXPECT_NE(notice, nullptr);
    if (notice) {
        EXPECT_EQ(notice_text(notice), L"The setup did not finish:\n\nstop here\n\nThe details are in game\\setup.log.");
        press(notice, IDOK);
    }
    return launcher.wait(SETUP_WAIT_MS);
}

// --- which image --------------------------------------------------------------

struct image_case {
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

TEST(DiscData, BothMarkersMeanNoImageAndNoQuestion)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, RECORD_AND_FAIL);
    add_disc_data(package);
    package.write(L"place_game_iso_here\\a.iso", "image");  // not even looked at

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(command_line_of_child(package), expected_setup_command_line(package, L""));
    EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
}

TEST(DiscData, OneMarkerAloneStillScansTheFolder)
{
    for (const wchar_t* marker : {L"game\\data\\disc_index.txt", L"game\\data\\KSTR_001.01"}) {
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, RECORD_AND_FAIL);
        package.write(marker, "x");
        package.write(L"place_game_iso_here\\a.iso", "image");
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        EXPECT_EQ(command_line_of_child(package),
                  expected_setup_command_line(package, package.path(L"place_game_iso_here\\a.iso")));
        EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
    }
}

TEST(DiscData, MarkerFoldersCountAsPresent)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, RECORD_AND_FAIL);
    package.make_folder(L"game\\data\\disc_index.txt");
    package.make_folder(L"game\\data\\KSTR_001.01");
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(command_line_of_child(package), expected_setup_command_line(package, L""));
    EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
}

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
    EXPECT_EQ(GetWindow(prompt, GW_OWNER), nullptr);
    EXPECT_EQ(dialog_buttons(prompt), (std::vector<int>{IDOK, IDCANCEL}));
    press(prompt, IDOK);

    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    ASSERT_NE(chooser, nullptr) << "no file chooser";
    EXPECT_EQ(GetWindow(chooser, GW_OWNER), nullptr);
    choose_in_file_chooser(chooser, image);
    EXPECT_EQ(command_line_of_child(package), expected_setup_command_line(package, image));
    EXPECT_EQ(end_failed_run(launcher), std::optional<DWORD>(1));
}

TEST(DiscPrompt, DecliningEndsBeforeTheSetupStarts)
{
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
            PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
        EXPECT_FALSE(package.exists(L"child.txt")) << "the setup must not start";
        EXPECT_FALSE(package.exists(L"game\\setup.log"));
        EXPECT_TRUE(windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty());
    }
}

// --- a setup that finishes --------------------------------------------------------

// Paced progress, then the game is built. The setup folder gets many files so
// that its removal lasts long enough to be seen.
const std::string FINISHING =
    std::string("print @progress 10 Reading the disc\nsleep 400\nprint @progress 55 Building the game\nsleep 400\n") +
    BUILD_GAME + "print @progress 90 Almost done\nsleep 200\n";

void add_bulk(temp_package& package)
{
    for (int i = 0; i < 600; ++i)
        package.write(L"setup\\runtime\\bulk\\file" + std::to_wstring(i) + L".c", "int x;\n");
}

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
    return window;
}

TEST(FinishedSetup, FollowsProgressRemovesTheSetupAndLaunchesTheGame)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, FINISHING);
    add_bulk(package);
    package.write(L"place_game_iso_here\\a.iso", "image");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L"--windowed -w 1"), package.root());
    std::vector<setup_view> seen;
    HWND window = run_to_ready(package, launcher, seen);
    ASSERT_NE(window, nullptr);

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().title, L"Kestrune Zorizu setup");
    EXPECT_EQ(seen.front().heading, FIRST_BUILD_HEADING);
    EXPECT_TRUE(seen_status(seen, L"Reading the disc", 10));
    EXPECT_TRUE(seen_status(seen, L"Building the game", 55));
    EXPECT_TRUE(seen_status(seen, L"Almost done", 90));
    auto removing = std::find_if(seen.begin(), seen.end(),
                                 [](const setup_view& v) { return v.status == L"Removing the setup files"; });
    ASSERT_NE(removing, seen.end()) << "the removing state was never seen";
    EXPECT_EQ(removing->bar, 100);
    EXPECT_TRUE(removing->cancel_shown);
    EXPECT_FALSE(removing->cancel_enabled);
    EXPECT_FALSE(removing->launch_shown);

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

    // The next start goes straight to the game.
    child_process again(package.launcher(), quoted_command(package.launcher(), L"-x"), package.root());
    EXPECT_EQ(again.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    records = package.wait_for_game_records(2, SETUP_WAIT_MS);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].command_line, L"\"" + package.path(L"game\\Kestrune Zorizu.exe") + L"\" -x");
    EXPECT_TRUE(windows_of(again.id(), L"").empty());
}

TEST(FinishedSetup, CloseSetupOrTheCloseBoxEndWithoutTheGame)
{
    for (bool close_box : {false, true}) {
        SCOPED_TRACE(close_box ? "close box" : "Close Setup");
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, BUILD_GAME);
        add_disc_data(package);
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        std::vector<setup_view> seen;
        HWND window = run_to_ready(package, launcher, seen);
        ASSERT_NE(window, nullptr);
        if (close_box)
            PostMessageW(window, WM_CLOSE, 0, 0);
        else
            click_button(window, ID_CLOSE_BUTTON);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
        Sleep(300);
        EXPECT_TRUE(package.game_records().empty()) << "no game without Launch Game";
        EXPECT_FALSE(package.exists(L"setup"));
        EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe"));
    }
}

}  // namespace
