// The setup's guards, with the real launcher under Wine: one setup at a time,
// a game folder the log cannot be written in, a drive that is too full, and a
// launcher killed from outside taking its setup processes with it.
#include <gtest/gtest.h>

#include <cwchar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/driver.h"
#include "support/package.h"
#include "support/recorded_process.h"
#include "support/screenshot.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"
#include "support/system_dpi.h"
#include "support/unix_link.h"

namespace {

const wchar_t NOTICE_TITLE[] = L"Kestrune Zorizu";

// The setup waits for go.txt (made by the test), then builds the game.
const std::string WAITING_SETUP = std::string("record first.txt\nprint @progress 10 Waiting for the go\nwaitfor go.txt\n") +
                                  BUILD_GAME + "print @progress 90 Almost done\n";

// Waits for the launcher's first dialog, looking meanwhile for a setup window,
// which must never come before such a notice.
HWND wait_for_notice_watching(const child_process& launcher, bool* setup_window_seen)
{
    DWORD start = GetTickCount();
    do {
        if (!windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty())
            *setup_window_seen = true;
        for (HWND dialog : windows_of(launcher.id(), L"#32770"))
            if (IsWindowVisible(dialog))
                return dialog;
        Sleep(10);
    } while (GetTickCount() - start < SETUP_WAIT_MS);
    return nullptr;
}

// The launcher's error notice: title, text, OK only, no owner; answered with OK.
void expect_only_notice(child_process& launcher, const std::wstring& text)
{
    bool setup_window_seen = false;
    HWND notice = wait_for_notice_watching(launcher, &setup_window_seen);
    ASSERT_NE(notice, nullptr) << "no notice";
    EXPECT_EQ(window_text(notice), NOTICE_TITLE);
    EXPECT_EQ(notice_text(notice), text);
    EXPECT_EQ(dialog_buttons(notice), std::vector<int>{IDOK});
    EXPECT_EQ(GetWindow(notice, GW_OWNER), nullptr);
    EXPECT_EQ(windows_of(launcher.id(), L"#32770").size(), 1u);
    EXPECT_FALSE(setup_window_seen);
    EXPECT_TRUE(windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty());
    press(notice, IDOK);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
}

// --- one setup at a time ----------------------------------------------------------

// Starts the waiting setup with an image chosen outside place_game_iso_here, so
// that another start of the same package would need the disc prompt too. The
// setup window, once the setup waits for go.txt.
HWND start_waiting_setup(temp_package& package, child_process& launcher)
{
    HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    EXPECT_NE(prompt, nullptr) << "no disc prompt";
    if (!prompt)
        return nullptr;
    press(prompt, IDOK);
    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    EXPECT_NE(chooser, nullptr) << "no file chooser";
    if (!chooser)
        return nullptr;
    choose_in_file_chooser(chooser, package.path(L"my discs ✓\\Kestrune (USA) 日本.iso"));
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    EXPECT_NE(window, nullptr) << "no setup window";
    if (!window)
        return nullptr;
    setup_view waiting = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Waiting for the go"; }, SETUP_WAIT_MS);
    EXPECT_EQ(waiting.status, L"Waiting for the go");
    return waiting.status == L"Waiting for the go" ? window : nullptr;
}

void lay_out_waiting_setup(temp_package& package)
{
    lay_out_setup(package, WAITING_SETUP);
    package.write(L"my discs ✓\\Kestrune (USA) 日本.iso", "image");
}

// Lets the waiting setup go on and checks that it ends as usual.
void expect_setup_finishes(temp_package& package, child_process& launcher, HWND window)
{
    setup_view still = read_setup_window(window);
    EXPECT_EQ(still.status, L"Waiting for the go");
    EXPECT_EQ(still.bar, 10);
    EXPECT_TRUE(still.cancel_shown);
    EXPECT_TRUE(still.cancel_enabled);

    package.write(L"go.txt", "go");
    setup_view ready = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
    ASSERT_EQ(ready.status, L"Setup complete.");
    // Read again: the heading changes just before the status.
    EXPECT_EQ(read_setup_window(window).heading, GAME_READY_HEADING);
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe"));
    std::string log = package.read(L"game\\setup.log");
    EXPECT_NE(log.find("@progress 10 Waiting for the go\n"), std::string::npos) << log;
    EXPECT_NE(log.find("@progress 90 Almost done\n"), std::string::npos) << log;
}

struct second_start_case {
    const char* name;
    bool other_folder;  // a copy of the package elsewhere rather than the same one
};

class SecondSetup : public testing::TestWithParam<second_start_case> {};

TEST_P(SecondSetup, IsRefusedBeforeTheDiscPromptAndTheFirstGoesOn)
{
    temp_package first(SETUP_PACKAGE_NAME);
    lay_out_waiting_setup(first);
    child_process launcher(first.launcher(), quoted_command(first.launcher(), L""), first.root());
    ASSERT_TRUE(launcher.started());
    HWND window = start_waiting_setup(first, launcher);
    ASSERT_NE(window, nullptr);
    recorded_process child(first, L"first.txt");
    ASSERT_TRUE(child.opened()) << child.why_not_opened();

    // No image and no disc data: only the lock keeps this one from asking for the disc.
    std::optional<temp_package> copy;
    if (GetParam().other_folder) {
        copy.emplace(L"Kopie Jörg ✓ 日本 setup");
        lay_out_setup(*copy, RECORD_AND_FAIL);
    }
    const temp_package& second_package = copy ? *copy : first;
    child_process second(second_package.launcher(), quoted_command(second_package.launcher(), L""),
                         second_package.root());
    ASSERT_TRUE(second.started());
    expect_only_notice(second, L"The setup is already running.");
    if (copy) {
        EXPECT_FALSE(copy->exists(L"child.txt")) << "the second setup started";
        EXPECT_FALSE(copy->exists(L"game\\setup.log"));
    }

    EXPECT_TRUE(child.running()) << "the first setup was disturbed";
    expect_setup_finishes(first, launcher, window);
}

const second_start_case second_start_cases[] = {
    {"same_package", false},
    {"copy_in_another_folder", true},
};

INSTANTIATE_TEST_SUITE_P(Lock, SecondSetup, testing::ValuesIn(second_start_cases),
                         [](const testing::TestParamInfo<second_start_case>& info) { return std::string(info.param.name); });

TEST(SecondLauncher, StartingTheGameIsNotRefusedWhileASetupRuns)
{
    temp_package first(SETUP_PACKAGE_NAME);
    lay_out_waiting_setup(first);
    child_process launcher(first.launcher(), quoted_command(first.launcher(), L""), first.root());
    HWND window = start_waiting_setup(first, launcher);
    ASSERT_NE(window, nullptr);

    temp_package game_only(L"Jörg ✓ 日本 game");
    game_only.add_game();
    child_process second(game_only.launcher(), quoted_command(game_only.launcher(), L"-x"), game_only.root());
    EXPECT_EQ(second.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    auto records = game_only.wait_for_game_records(1, SETUP_WAIT_MS);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command_line, L"\"" + game_only.path(L"game\\Kestrune Zorizu.exe") + L"\" -x");

    expect_setup_finishes(first, launcher, window);
}

// --- a log that cannot be written ---------------------------------------------------

std::wstring unwritable_text(const temp_package& package)
{
    return L"This folder cannot be written to:\n" + package.root() +
           L"\n\nMove the Kestrune Zorizu folder somewhere you can write to (for example Documents or another "
           L"drive; not Program Files) and start it again.";
}

// Another program's handle on the log: write access, others may only read.
struct held_file {
    HANDLE handle;
    explicit held_file(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~held_file()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

TEST(UnwritableLog, NoticeNamesThePackageFolderAndNothingStarts)
{
    enum class blocked { by_folder, held_open };
    for (blocked way : {blocked::by_folder, blocked::held_open}) {
        SCOPED_TRACE(way == blocked::by_folder ? "setup.log is a folder" : "setup.log held open");
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, RECORD_AND_FAIL);
        package.write(L"place_game_iso_here\\a.iso", "image");
        std::unique_ptr<held_file> holder;
        if (way == blocked::by_folder) {
            package.make_folder(L"game\\setup.log");
        } else {
            package.make_folder(L"game");
            holder = std::make_unique<held_file>(package.path(L"game\\setup.log"));
            ASSERT_NE(holder->handle, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(holder->handle, "held\n", 5, &written, nullptr));
        }

        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        ASSERT_TRUE(launcher.started());
        expect_only_notice(launcher, unwritable_text(package));
        EXPECT_TRUE(read_child_record(package, L"child.txt", 500).empty()) << "the setup started";
        holder.reset();
        if (way == blocked::by_folder)
            EXPECT_EQ(GetFileAttributesW(package.path(L"game\\setup.log").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
                      static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        else
            EXPECT_EQ(package.read(L"game\\setup.log"), "held\n") << "the other program's log was touched";
    }
}

// --- whatever stands at the log's name ----------------------------------------------

// Output this attempt writes, then the game it builds.
const char OWN_OUTPUT[] = "@progress 10 This attempt's output\n";
const std::string LOGGING_SETUP = std::string("print @progress 10 This attempt's output\n") + BUILD_GAME;
const char OUTSIDE_TEXT[] = "the player's own notes\n";

enum class at_log_name {
    last_log,           // the log of an earlier attempt
    unix_link,          // a unix link to a file outside the package
    dangling_link,      // a unix link to a name outside where nothing is
    second_name,        // a second name (hard link) of a file outside
    read_only_link,     // a unix link to a read-only file outside
    read_only_second,   // a second name of a read-only file outside
    game_folder_link,   // game itself a link to a folder elsewhere (moved to another drive)
};

struct log_name_case {
    const char* name;
    at_log_name there;
};

const log_name_case log_name_cases[] = {
    {"last_log", at_log_name::last_log},
    {"unix_link", at_log_name::unix_link},
    {"dangling_link", at_log_name::dangling_link},
    {"second_name", at_log_name::second_name},
    {"read_only_link", at_log_name::read_only_link},
    {"read_only_second_name", at_log_name::read_only_second},
    {"game_folder_link", at_log_name::game_folder_link},
};

class LogName : public testing::TestWithParam<log_name_case> {};

// The first of: a visible notice of the launcher, or its setup window at
// "Setup complete.". Both null when neither came in time.
void wait_for_notice_or_ready(const child_process& launcher, HWND* notice, HWND* ready)
{
    *notice = *ready = nullptr;
    const DWORD start = GetTickCount();
    do {
        for (HWND dialog : windows_of(launcher.id(), L"#32770"))
            if (IsWindowVisible(dialog))
                *notice = dialog;
        for (HWND window : windows_of(launcher.id(), SETUP_WINDOW_CLASS))
            if (read_setup_window(window).status == L"Setup complete.")
                *ready = window;
        if (*notice || *ready)
            return;
        Sleep(20);
    } while (GetTickCount() - start < SETUP_WAIT_MS);
}

TEST_P(LogName, IsReplacedAndWhatItLedToStaysAsItWas)
{
    // The log is a file of the attempt's own: what stood at its name goes as
    // a name, and a file that a link or a second name leads to keeps its
    // bytes and its attributes. Where the system will not replace a read-only
    // name (Wine 10's rename), the setup does not start and says so, and that
    // file stays as it was all the same.
    const log_name_case& c = GetParam();
    temp_package outside(L"outside ✓ 日本");
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, LOGGING_SETUP);
    const bool read_only = c.there == at_log_name::read_only_link || c.there == at_log_name::read_only_second;
    std::wstring game_folder = package.path(L"game");
    switch (c.there) {
    case at_log_name::last_log:
        package.write(L"game\\setup.log", "the last attempt's output\n");
        break;
    case at_log_name::unix_link:
    case at_log_name::read_only_link:
        outside.write(L"notes.txt", OUTSIDE_TEXT);
        if (read_only)
            outside.make_read_only(L"notes.txt");
        package.make_folder(L"game");
        ASSERT_TRUE(make_unix_link(outside.path(L"notes.txt"), package.path(L"game\\setup.log")));
        break;
    case at_log_name::dangling_link:
        // Made to a file, which then goes: Wine shows a link by what it leads to.
        package.make_folder(L"game");
        outside.write(L"gone\\notes.txt", OUTSIDE_TEXT);
        ASSERT_TRUE(make_unix_link(outside.path(L"gone\\notes.txt"), package.path(L"game\\setup.log")));
        ASSERT_TRUE(DeleteFileW(outside.path(L"gone\\notes.txt").c_str()));
        break;
    case at_log_name::second_name:
    case at_log_name::read_only_second:
        outside.write(L"notes.txt", OUTSIDE_TEXT);
        if (read_only)
            outside.make_read_only(L"notes.txt");
        package.make_folder(L"game");
        ASSERT_TRUE(CreateHardLinkW(package.path(L"game\\setup.log").c_str(), outside.path(L"notes.txt").c_str(),
                                    nullptr))
            << GetLastError();
        break;
    case at_log_name::game_folder_link:
        outside.make_folder(L"moved game");
        ASSERT_FALSE(package.exists(L"game"));
        ASSERT_TRUE(make_unix_link(outside.path(L"moved game"), game_folder));
        game_folder = outside.path(L"moved game");
        break;
    }
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    ASSERT_TRUE(launcher.started());
    HWND notice = nullptr, ready = nullptr;
    wait_for_notice_or_ready(launcher, &notice, &ready);
    ASSERT_TRUE(notice || ready) << "neither a notice nor the setup's end came";
    if (notice) {
        EXPECT_TRUE(read_only) << "a name the system replaces was refused";
        EXPECT_EQ(notice_text(notice), unwritable_text(package));
        press(notice, IDOK);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
        EXPECT_FALSE(package.exists(L"game\\Kestrune Zorizu.exe")) << "the setup ran";
    } else {
        click_button(ready, ID_CLOSE_BUTTON);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
        EXPECT_EQ(package.read(L"game\\setup.log"), OWN_OUTPUT);
        EXPECT_EQ(GetFileAttributesW(package.path(L"game\\setup.log").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    }

    switch (c.there) {
    case at_log_name::last_log:
        break;
    case at_log_name::dangling_link:
        EXPECT_FALSE(outside.exists(L"gone\\notes.txt")) << "a file was made where the link leads";
        break;
    case at_log_name::game_folder_link:
        EXPECT_EQ(outside.read(L"moved game\\setup.log"), OWN_OUTPUT) << "the game folder's link was not followed";
        EXPECT_TRUE(outside.exists(L"moved game\\Kestrune Zorizu.exe"));
        break;
    default:
        EXPECT_EQ(outside.read(L"notes.txt"), OUTSIDE_TEXT) << "the file outside was changed";
        EXPECT_EQ(GetFileAttributesW(outside.path(L"notes.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
                  read_only ? static_cast<DWORD>(FILE_ATTRIBUTE_READONLY) : 0u)
            << "the file outside lost or gained its read-only attribute";
        break;
    }
    // The name the new log was made under is gone either way.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(game_folder)))
        EXPECT_NE(entry.path().extension().wstring(), L".new") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(There, LogName, testing::ValuesIn(log_name_cases),
                         [](const testing::TestParamInfo<log_name_case>& info) { return info.param.name; });

// --- not enough free space ----------------------------------------------------------

#ifdef KZ_SMALL_VOLUME
// The ctest fixture mounts a 64 MB tmpfs here (as root only).
const char SMALL_VOLUME[] = KZ_SMALL_VOLUME;
#else
const char SMALL_VOLUME[] = "";
#endif

// Whether the test runs as root, from the unix side; nullopt when unknown.
std::optional<bool> running_as_root()
{
    std::ifstream status(std::filesystem::path(windows_path("/proc/self/status")));
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 4, "Uid:") == 0)
            return std::strtoul(line.c_str() + 4, nullptr, 10) == 0;
    return std::nullopt;
}

bool small_volume_mounted(const std::wstring& folder)
{
    ULARGE_INTEGER total = {};
    return GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, nullptr) && total.QuadPart <= 256ull << 20;
}

// temp_package makes its folder in the temp folder: that is the volume while it is made.
std::unique_ptr<temp_package> package_in(const std::wstring& folder)
{
    wchar_t saved[MAX_PATH * 2] = L"";
    DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH * 2);
    struct restore {
        const wchar_t* value;
        ~restore() { SetEnvironmentVariableW(L"TMP", value); }
    } restorer{saved_length ? saved : nullptr};
    SetEnvironmentVariableW(L"TMP", (folder + L"\\").c_str());
    return std::make_unique<temp_package>(SETUP_PACKAGE_NAME);
}

struct space_case {
    const char* name;
    bool disc_data;  // no image needed: the smaller requirement
    int required_gb;
};

// Each case at 96 and 144 DPI: the notice's screenshot at both.
class FreeSpace : public testing::TestWithParam<std::tuple<space_case, DWORD>> {};

TEST_P(FreeSpace, TooLittleEndsBeforeTheWindowWithAnEmptyLog)
{
    const std::wstring volume = windows_path(SMALL_VOLUME);
    if (!*SMALL_VOLUME || !small_volume_mounted(volume)) {
        if (running_as_root() != std::optional<bool>(true))
            GTEST_SKIP() << "no small volume at " << SMALL_VOLUME
                         << ": mounting its tmpfs needs root, and this test does not run as root";
        FAIL() << "no small volume mounted at '" << SMALL_VOLUME << "' although running as root: "
               << "the small_volume fixture (tests/wine/small_volume.sh mount) did not run or failed";
    }
    const space_case& c = std::get<0>(GetParam());
    const DWORD dpi = std::get<1>(GetParam());
    system_dpi set_dpi(dpi);
    std::unique_ptr<temp_package> package = package_in(volume);
    lay_out_setup(*package, RECORD_AND_FAIL);
    if (c.disc_data)
        add_disc_data(*package);
    else
        package->write(L"place_game_iso_here\\a.iso", "image");

    child_process launcher(package->launcher(), quoted_command(package->launcher(), L""), package->root());
    ASSERT_TRUE(launcher.started());
    // What the launcher sees: measured while its notice is open, nothing changes the volume meanwhile.
    HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(notice, nullptr);
    ULARGE_INTEGER available = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(package->root().c_str(), &available, nullptr, nullptr));
    wchar_t free_gb[32];
    std::swprintf(free_gb, 32, L"%.1f", static_cast<double>(available.QuadPart) / (1ull << 30));
    save_png(capture_window(notice), screenshot_folder() + L"\\setup-notice-free-space-" +
                                         std::to_wstring(c.required_gb) + L"gb-" + std::to_wstring(dpi) + L".png");
    expect_only_notice(launcher, L"Not enough free space on this drive: the setup needs about " +
                                     std::to_wstring(c.required_gb) + L" GB, " + free_gb + L" GB are free.");

    WIN32_FILE_ATTRIBUTE_DATA log = {};
    ASSERT_TRUE(GetFileAttributesExW(package->path(L"game\\setup.log").c_str(), GetFileExInfoStandard, &log))
        << "no setup.log left behind";
    EXPECT_EQ(log.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(log.nFileSizeLow, 0u);
    EXPECT_EQ(log.nFileSizeHigh, 0u);
    EXPECT_FALSE(package->exists(L"child.txt")) << "the setup started";
}

const space_case space_cases[] = {
    {"image_needs_4_gb", false, 4},
    {"disc_data_needs_1_gb", true, 1},
};

INSTANTIATE_TEST_SUITE_P(SmallVolume, FreeSpace, testing::Combine(testing::ValuesIn(space_cases),
                                                                   testing::Values(DWORD(96), DWORD(144))),
                         [](const testing::TestParamInfo<std::tuple<space_case, DWORD>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// --- the launcher killed from outside ----------------------------------------------

// Kill-on-close ends a job's processes within milliseconds; this bound only
// keeps a loaded machine from failing the test.
constexpr unsigned KILLED_BOUND_MS = 10000;

class KilledLauncher : public testing::TestWithParam<const char*> {};

TEST_P(KilledLauncher, TakesTheSetupAndWhatItStartedWithIt)
{
    const std::string mode = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "spawn " + mode + " grandchild.txt\nrecord child.txt\nprint @progress 5 Running\nsleep 60000\n");
    package.write(L"grandchild.txt", "record grandchild.rec\nsleep 60000\n");
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    ASSERT_TRUE(launcher.started());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    recorded_process child(package, L"child.txt");
    recorded_process grandchild(package, L"grandchild.rec");
    ASSERT_TRUE(child.opened()) << child.why_not_opened() << "\n" << package.read(L"child.txt");
    ASSERT_TRUE(grandchild.opened()) << grandchild.why_not_opened() << "\n" << package.read(L"grandchild.rec");
    ASSERT_TRUE(child.running());
    ASSERT_TRUE(grandchild.running());

    ASSERT_TRUE(TerminateProcess(launcher.handle(), 7));
    ASSERT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(7));
    // Each ends with the launcher's job, not by the time limit of its scenario
    // (a minute): a bound of its own, far from both, for each.
    EXPECT_TRUE(child.ends_within(KILLED_BOUND_MS)) << "the setup outlived the launcher";
    EXPECT_TRUE(grandchild.ends_within(KILLED_BOUND_MS)) << "what the setup started outlived the launcher";
}

INSTANTIATE_TEST_SUITE_P(Spawn, KilledLauncher, testing::Values("keep", "drop"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
