// What a player sees on the setup way, at 96 and 144 DPI: the first-build and
// update windows at their stages and every notice of the setup path, from the
// real launcher, saved as screenshots (build/windows/screenshots/setup-*.png)
// for a person to look at (the free-space notice is shot by the free-space
// tests, which have the small volume). Runs alone: it changes the system DPI.
#include <gtest/gtest.h>

#include <string>

#include "support/driver.h"
#include "support/package.h"
#include "support/screenshot.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"
#include "support/system_dpi.h"

namespace {

// The parameter is the DPI. GetParam() also goes into each file name, so the run at 144 does not
// overwrite the pictures of the run at 96.
class SetupScreens : public testing::TestWithParam<DWORD> {
protected:
    // Saves what the screen shows of window as setup-NAME-DPI.png, after
    // checking that the whole window lies on the screen.
    void shoot(HWND window, const std::wstring& name)
    {
        // Without a window there is no frame to measure or capture. A fatal failure leaves only
        // this helper: the calling test goes on with its next line.
        ASSERT_NE(window, nullptr) << "nothing to shoot for " << std::string(name.begin(), name.end());
        RECT frame;
        GetWindowRect(window, &frame);
        // The right and bottom edges of a window rectangle lie one past its last pixel, so they
        // may equal the screen size: on a screen 1024 wide, right == 1024 still fits.
        EXPECT_GE(frame.left, 0);
        EXPECT_GE(frame.top, 0);
        EXPECT_LE(frame.right, GetSystemMetrics(SM_CXSCREEN));
        EXPECT_LE(frame.bottom, GetSystemMetrics(SM_CYSCREEN));
        std::wstring path = screenshot_folder() + L"\\setup-" + name + L"-" + std::to_wstring(GetParam()) + L".png";
        EXPECT_TRUE(save_png(capture_window(window), path));
    }

    // Shoots the notice the launcher shows now, checks its text, presses button.
    void shoot_notice(child_process& launcher, const std::wstring& name, const std::wstring& text, int button)
    {
        HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
        ASSERT_NE(notice, nullptr);
        // A wrong text does not end the helper: the picture is still saved, and the notice is
        // still answered so that the launcher can go on.
        EXPECT_EQ(notice_text(notice), text);
        shoot(notice, name);
        press(notice, button);
        // Once the notice is gone, a caller that looks for the next dialog or waits for the exit
        // code cannot meet this one still closing.
        EXPECT_TRUE(wait_until_gone(notice, SETUP_WAIT_MS));
    }

    // Constructed with the fixture, so it is in place before a test body starts a launcher, and
    // destroyed after the body's own launchers and packages.
    system_dpi dpi_{GetParam()};
};

// Holds the scripted setup at its current step until the test writes go.txt, so the window can be
// shot without racing the script.
const std::string HOLD = "waitfor go.txt\n";

TEST_P(SetupScreens, FirstBuildRunningAndReadyAndTheAlreadyRunningNotice)
{
    temp_package package(SETUP_PACKAGE_NAME);
    // The order matters: the progress line comes before the hold, so the bar rests at 40, and the
    // build runs only after the release.
    lay_out_setup(package, "print @progress 40 Building the game\n" + HOLD + BUILD_GAME);
    package.write(L"place_game_iso_here\\Kestrune (USA).iso", "image");
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    // The window can be there before the first progress line has been taken in, so the wait is for
    // the bar, not just for the window.
    setup_view view = wait_for_view(window, [](const setup_view& v) { return v.bar == 40; }, SETUP_WAIT_MS);
    EXPECT_EQ(view.status, L"Building the game");
    shoot(window, L"first-build-running");

    // The second launcher has its own folder, no disc image and an empty script. It must still
    // show this notice and not the disc prompt: the check for a running setup spans folders and
    // comes first.
    temp_package other(SETUP_PACKAGE_NAME);
    lay_out_setup(other, "");
    child_process second(other.launcher(), quoted_command(other.launcher(), L""), other.root());
    shoot_notice(second, L"notice-already-running", L"The setup is already running.", IDOK);
    EXPECT_EQ(second.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));

    package.write(L"go.txt", "");
    // go.txt has just released the first setup, which was held all through the second launcher's
    // run.
    view = wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
    EXPECT_EQ(view.heading, GAME_READY_HEADING);
    shoot(window, L"first-build-ready");
    // The ready window stays until it is closed. Only this way out gives exit code 0; the stopped,
    // refused and failed runs here give 1.
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
}

TEST_P(SetupScreens, UpdateRunningAndTheStopQuestion)
{
    temp_package package(SETUP_PACKAGE_NAME);
    // The sleep keeps the bar at 65 while the window is shot and the question answered. Nothing
    // has to release it, because Yes ends this run.
    lay_out_update(package, "print @progress 65 Updating the game files\nsleep 30000\n");
    add_disc_data(package);
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    setup_view view = wait_for_view(window, [](const setup_view& v) { return v.bar == 65; }, SETUP_WAIT_MS);
    EXPECT_EQ(view.title, L"Kestrune Zorizu update");
    EXPECT_EQ(view.heading,
              L"Updating Kestrune Zorizu to version 1.2.0.\nYour saves and settings are kept. This takes a few minutes.");
    shoot(window, L"update-running");

    click_button(window, ID_CANCEL_BUTTON);
    shoot_notice(launcher, L"notice-stop-question", STOP_QUESTION, IDYES);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

TEST_P(SetupScreens, DiscPromptAndFileChooser)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "");
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    // With neither an image nor disc data laid out, the launcher's first dialog is the prompt for
    // a disc.
    HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(prompt, nullptr);
    shoot(prompt, L"notice-disc-prompt");
    press(prompt, IDOK);
    // Looked up by title, because the prompt just answered is a dialog of the same process and
    // could be found instead.
    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    shoot(chooser, L"file-chooser");
    // The same message a click on Cancel sends. Choosing no file ends the launcher with 1.
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

TEST_P(SetupScreens, ImageQuestionAndDidNotFinish)
{
    temp_package package(SETUP_PACKAGE_NAME);
    // The mark picks the notice: @error-image leads to a question about another image, while plain
    // @error below leads to a plain failure notice with only the message filled in.
    lay_out_setup(package, "print @error-image This is not a Kestrune (USA) disc image.\nexit 2\n");
    package.write(L"place_game_iso_here\\Kestrune (USA).iso", "image");
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    shoot_notice(launcher, L"notice-image-question",
                 L"This disc image cannot be used:\n\nThis is not a Kestrune (USA) disc image.\n\nFile: " +
                     package.path(L"place_game_iso_here\\Kestrune (USA).iso") +
                     L"\n\nThe game needs Kestrune (USA) (the undub works too). Choose another disc image?",
                 IDNO);
    // No declines another image, so the launcher ends without opening the file chooser.
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));

    package.add_script("print @error Disc read failed\nexit 3\n");
    // The same package with a new script; the image is still in its folder. The first launcher has
    // ended by now, so this one is not turned away as already running.
    child_process again(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    shoot_notice(again, L"notice-did-not-finish",
                 L"The setup did not finish:\n\nDisc read failed\n\nThe details are in game\\setup.log.", IDOK);
    EXPECT_EQ(again.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

TEST_P(SetupScreens, FolderCannotBeWrittenTo)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "");
    add_disc_data(package);
    package.make_folder(L"game\\setup.log");
    // A folder now bears the log's name, so game\setup.log cannot be opened as a file. That fails
    // whatever rights the user running the tests has, and the disc data keeps the disc prompt from
    // coming first.
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    shoot_notice(launcher, L"notice-cannot-write",
                 L"This folder cannot be written to:\n" + package.root() +
                     L"\n\nMove the Kestrune Zorizu folder somewhere you can write to (for example Documents or "
                     L"another drive; not Program Files) and start it again.",
                 IDOK);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

TEST_P(SetupScreens, SetupCannotBeStarted)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "");
    add_disc_data(package);
    package.write(L"setup\\python\\python.exe", "this is not a program\r\n");
    // The error the system gives for starting this file, found the same way.
    const std::wstring python = package.path(L"setup\\python\\python.exe");
    child_process probe(python, L"\"" + python + L"\"", package.root());
    // If the system did start the file, there would be no error number to compare with.
    ASSERT_FALSE(probe.started());
    // Read before the launcher is created, since that may replace the thread's last error. Taking
    // the number from the probe lets the notice be compared with whatever this system answers.
    const DWORD error = GetLastError();
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    shoot_notice(launcher, L"notice-could-not-start",
                 L"The setup could not be started (error " + std::to_wstring(error) +
                     L"). The setup folder may be incomplete: download the package again.",
                 IDOK);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

// Names the runs by their DPI instead of their index, as in
// Dpi/SetupScreens.DiscPromptAndFileChooser/144.
INSTANTIATE_TEST_SUITE_P(Dpi, SetupScreens, testing::Values(DWORD(96), DWORD(144)),
                         [](const testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

}  // namespace
