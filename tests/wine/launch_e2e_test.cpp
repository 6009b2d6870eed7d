// The real launcher, started under Wine in package folders laid out per test:
// which way it takes, what the game receives, what happens to the setup folder,
// and what the user is told.
#include <gtest/gtest.h>

#include <cwctype>
#include <initializer_list>
#include <optional>
#include <string>

#include "common/install_layout.h"
#include "package/package.h"
#include "package/package_lock_name.h"
#include "support/driver.h"
#include "support/launcher_hold.h"
#include "support/package.h"
#include "support/package_open.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"
#include "support/unix_link.h"

namespace {

// Every package lives in a folder whose name has spaces and non-ASCII letters.
const wchar_t PACKAGE_NAME[] = L"Jörg ✓ 日本 pkg";
const unsigned WAIT_MS = 15000;

const wchar_t NOT_SET_UP[] =
    L"The game is not set up yet, and the setup folder is missing.\n\n"
    L"Extract the whole Kestrune Zorizu package again (keep the game folder: it has your saves) "
    L"and start this program.";

enum class entry { missing, file, folder };

const std::string SETUP_HEADER = "#pragma once\n#define GAME_PORT_VERSION \"1.2.0\"\n";

enum class versions { match, differ, empty };

enum class expect {
    launch,            // the game starts, exit 0
    remove_and_launch, // the setup folder goes, the game starts, exit 0
    setup,             // the setup way: the disc prompt (no image here), declined: exit 1
    not_set_up,        // the "not set up" notice, exit 1
    launch_fails,      // the game cannot start: its notice, exit 1
};

struct way_case {
    const char* name;
    entry python;
    entry script;
    entry game;
    versions stamps;
    expect outcome;
    bool setup_removed;
};

void PrintTo(const way_case& c, std::ostream* out) { *out << c.name; }

void lay_out(temp_package& package, const way_case& c)
{
    switch (c.python) {
    case entry::file: package.add_python(); break;
    case entry::folder: package.make_folder(L"setup\\python\\python.exe"); break;
    case entry::missing: break;
    }
    switch (c.script) {
    case entry::file: package.add_script("print hello\n"); break;
    case entry::folder: package.make_folder(L"setup\\tools\\setup.py"); break;
    case entry::missing: break;
    }
    switch (c.game) {
    case entry::file: package.add_game(); break;
    case entry::folder: package.make_folder(L"game\\Kestrune Zorizu.exe"); break;
    case entry::missing: break;
    }
    if (c.python != entry::missing || c.script != entry::missing)
        package.set_setup_version(c.stamps == versions::empty ? std::string("// no version here\n") : SETUP_HEADER);
    if (c.stamps != versions::empty || c.game != entry::missing)
        package.set_installed_version(c.stamps == versions::differ ? "1.1.9\r\n" : "1.2.0\r\n");
}

const way_case ways[] = {
    {"no_interpreter_game_present", entry::missing, entry::file, entry::file, versions::match, expect::launch, false},
    {"nothing_at_all", entry::missing, entry::missing, entry::missing, versions::match, expect::not_set_up, false},
    {"no_interpreter_no_game", entry::missing, entry::file, entry::missing, versions::match, expect::not_set_up, false},
    {"no_script_game_present", entry::file, entry::missing, entry::file, versions::match, expect::launch, false},
    {"no_script_no_game", entry::file, entry::missing, entry::missing, versions::match, expect::not_set_up, false},
    {"versions_match", entry::file, entry::file, entry::file, versions::match, expect::remove_and_launch, true},
    {"versions_differ", entry::file, entry::file, entry::file, versions::differ, expect::setup, false},
    {"setup_version_empty", entry::file, entry::file, entry::file, versions::empty, expect::setup, false},
    {"first_build", entry::file, entry::file, entry::missing, versions::match, expect::setup, false},
    {"interpreter_is_a_folder", entry::folder, entry::file, entry::file, versions::match, expect::remove_and_launch, true},
    {"script_is_a_folder", entry::file, entry::folder, entry::file, versions::match, expect::remove_and_launch, true},
    {"script_folder_no_game", entry::file, entry::folder, entry::missing, versions::match, expect::setup, false},
    {"game_is_a_folder_launch", entry::missing, entry::missing, entry::folder, versions::match, expect::launch_fails, false},
    {"game_is_a_folder_after_removal", entry::file, entry::file, entry::folder, versions::match, expect::launch_fails, true},
    {"game_is_a_folder_update", entry::file, entry::file, entry::folder, versions::differ, expect::setup, false},
};

class LauncherWay : public testing::TestWithParam<way_case> {};

TEST_P(LauncherWay, EndsAsTheDecisionSays)
{
    const way_case& c = GetParam();
    temp_package package(PACKAGE_NAME);
    lay_out(package, c);
    const bool had_setup = package.exists(L"setup");

    // Started from another folder: the game must still run in the game folder.
    // Counted: a game it starts, even one that never gets to write its record, shows.
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L"-w 1"), package.root(), true);
    ASSERT_TRUE(launcher.started());

    if (c.outcome == expect::setup) {
        HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
        ASSERT_NE(dialog, nullptr) << "no disc prompt appeared";
        EXPECT_EQ(notice_text(dialog).rfind(L"The first time it starts, Kestrune Zorizu builds the game", 0), 0u);
        press(dialog, IDCANCEL);
    }
    if (c.outcome == expect::not_set_up || c.outcome == expect::launch_fails) {
        HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
        ASSERT_NE(dialog, nullptr) << "no notice appeared";
        EXPECT_EQ(window_text(dialog), L"Kestrune Zorizu");
        std::wstring text = notice_text(dialog);
        if (c.outcome == expect::not_set_up)
            EXPECT_EQ(text, NOT_SET_UP);
        else
            EXPECT_EQ(text.rfind(L"The game could not be started (error ", 0), 0u) << text;
        press(dialog, IDOK);
    }
    std::optional<DWORD> code = launcher.wait(WAIT_MS);
    ASSERT_TRUE(code.has_value()) << "the launcher did not end";

    const bool launched = c.outcome == expect::launch || c.outcome == expect::remove_and_launch;
    EXPECT_EQ(*code, launched ? 0u : 1u);
    // Whatever the launcher started has ended, its record written: the records are complete.
    EXPECT_TRUE(launcher.tree_ends_within(WAIT_MS)) << "a process the launcher started still runs";
    EXPECT_EQ(launcher.processes_started(), launched ? 2u : 1u) << "the launcher, and the game only when launched";
    if (launched) {
        auto records = package.wait_for_game_records(1, WAIT_MS);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].command_line, L"\"" + package.path(L"game\\Kestrune Zorizu.exe") + L"\" -w 1");
        EXPECT_EQ(records[0].folder, package.path(L"game"));
    } else {
        EXPECT_TRUE(package.game_records().empty());
    }
    EXPECT_EQ(package.exists(L"setup"), had_setup && !c.setup_removed);
    if (c.game != entry::missing)
        EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe")) << "the game must never be touched";
}

INSTANTIATE_TEST_SUITE_P(DecisionTable, LauncherWay, testing::ValuesIn(ways),
                         [](const testing::TestParamInfo<way_case>& info) { return std::string(info.param.name); });

// Runs an installed game with the given argument text; returns what it got.
game_record launch_with(const std::wstring& arguments)
{
    temp_package package(PACKAGE_NAME);
    package.add_game();
    child_process run(package.launcher(), quoted_command(package.launcher(), L"") + arguments, package.root());
    EXPECT_EQ(run.wait(WAIT_MS), std::optional<DWORD>(0));
    auto records = package.wait_for_game_records(1, WAIT_MS);
    EXPECT_EQ(records.size(), 1u);
    if (records.empty())
        return {};
    EXPECT_EQ(records[0].folder, package.path(L"game"));
    std::wstring prefix = L"\"" + package.path(L"game\\Kestrune Zorizu.exe") + L"\" ";
    EXPECT_EQ(records[0].command_line.rfind(prefix, 0), 0u) << "quoted path and one space first";
    return {records[0].command_line.substr(prefix.size()), records[0].folder};
}

TEST(GameCommandLine, CarriesTheArgumentTailUnchanged)
{
    struct tail_case {
        std::wstring after_program;  // what follows the quoted program name
        std::wstring tail;           // what the game must get after its path and one space
    };
    const tail_case cases[] = {
        {L"", L""},  // no arguments: the line ends in a space
        {L" -w 1", L"-w 1"},
        {L"-w 1", L"-w 1"},  // no space after the closing quote
        {L" \t  --fullscreen", L"--fullscreen"},
        {L" a  \"b c\" d\\\"e ", L"a  \"b c\" d\\\"e "},
        {L" Jörg ✓ 日本", L"Jörg ✓ 日本"},
    };
    for (const tail_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arguments: [" << std::string(c.after_program.begin(), c.after_program.end()) << "]");
        EXPECT_EQ(launch_with(c.after_program).command_line, c.tail);
    }
}

TEST(LeftoverSetup, WithAReadOnlyFileIsRemovedAndTheGameStarts)
{
    temp_package package(PACKAGE_NAME);
    package.add_game();
    package.add_python();
    package.add_script();
    package.set_setup_version(SETUP_HEADER);
    package.set_installed_version("1.2.0\r\n");
    package.write(L"setup\\runtime\\src\\locked.c", "int x;\n");
    package.make_read_only(L"setup\\runtime\\src\\locked.c");
    package.write(L"game\\saves\\slot1.sav", "progress");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_EQ(package.read(L"game\\saves\\slot1.sav"), "progress");
    EXPECT_EQ(package.read(L"game\\port_version.txt"), "1.2.0\r\n");
}

void lay_out_leftover(temp_package& package, const std::wstring& folder)
{
    package.add_game();
    package.copy_in(standin_python_exe(), folder + L"\\python\\python.exe");
    package.write(folder + L"\\tools\\setup.py", "");
    package.write(folder + L"\\runtime\\src\\game_info.h", SETUP_HEADER);
    package.set_installed_version("1.2.0\r\n");
}

TEST(LeftoverSetup, OfAnySpellingIsRemovedAndTheGameStarts)
{
    for (const wchar_t* name : {L"Setup", L"SETUP"}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        temp_package package(PACKAGE_NAME);
        lay_out_leftover(package, name);
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(0));
        EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
        EXPECT_FALSE(package.exists(name));
        EXPECT_FALSE(package.exists(L"setup.removing"));
    }
}

// The leftover's removal waits while the game just started loads (busy, no
// wait for input yet), and goes on once the game waits for input, long before
// the game ends.
TEST(LeftoverSetup, IsRemovedOnlyOnceTheGameWaitsForInput)
{
    temp_package package(PACKAGE_NAME);
    lay_out_leftover(package, L"setup");
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L"--look-at-the-removal"),
                           package.root());
    EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(0));
    std::string look;
    for (DWORD since = GetTickCount(); look.empty() && GetTickCount() - since < WAIT_MS; Sleep(20))
        if (package.exists(L"game\\removal_look.txt"))
            look = package.read(L"game\\removal_look.txt");
    EXPECT_EQ(look, "before the first wait for input: present\nafter it: gone\n");
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
}

// A setup that waits for go.txt once it has built the game: from then on the
// installed version is the setup's, as at the end of an update, and a start of
// the same package would take the setup folder for a leftover.
const std::string BUILT_AND_WAITING = std::string("record child.txt\n") + BUILD_GAME +
                                      "print @progress 90 Built\nwaitfor go.txt\n";

// Runs the waiting setup of package with the real launcher; the setup window
// once the game is built.
HWND start_built_and_waiting(temp_package& package, child_process& launcher)
{
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    EXPECT_NE(window, nullptr) << "no setup window";
    if (!window)
        return nullptr;
    setup_view built = wait_for_view(window, [](const setup_view& v) { return v.status == L"Built"; }, SETUP_WAIT_MS);
    EXPECT_EQ(built.status, L"Built");
    EXPECT_EQ(package.read(L"game\\port_version.txt"), "1.2.0\n");
    return built.status == L"Built" ? window : nullptr;
}

// Lets the waiting setup finish and closes its window.
void finish_waiting_setup(temp_package& package, child_process& launcher, HWND window)
{
    package.write(L"go.txt", "go");
    setup_view ready = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
    EXPECT_EQ(ready.status, L"Setup complete.");
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
}

struct running_setup_case {
    const char* name;
    bool same_package;  // reached through a link to its folder; else another package
};

class LeftoverWhileASetupRuns : public testing::TestWithParam<running_setup_case> {};

TEST_P(LeftoverWhileASetupRuns, IsRefusedOnlyForTheSamePackage)
{
    const bool same = GetParam().same_package;
    // The running setup: an update of its package, past the build.
    temp_package running(L"Jörg ✓ 日本 running");
    lay_out_update(running, BUILT_AND_WAITING);
    add_disc_data(running);
    child_process setup_launcher(running.launcher(), quoted_command(running.launcher(), L""), running.root());
    HWND window = start_built_and_waiting(running, setup_launcher);
    ASSERT_NE(window, nullptr);

    // The start: through a link to the running package's folder, or in a
    // package of its own with a leftover setup folder.
    temp_package links(L"Jörg ✓ 日本 links");
    std::optional<temp_package> other;
    std::wstring root;
    if (same) {
        root = links.path(L"linked package");
        ASSERT_TRUE(make_unix_link(running.root(), root));
    } else {
        other.emplace(PACKAGE_NAME);
        lay_out_leftover(*other, L"setup");
        root = other->root();
    }
    const temp_package& started = same ? running : *other;
    const std::wstring launcher_path = root + L"\\Kestrune Zorizu.exe";
    child_process launcher(launcher_path, quoted_command(launcher_path, L""), root);
    ASSERT_TRUE(launcher.started());
    if (same) {
        HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
        ASSERT_NE(dialog, nullptr) << "no notice";
        EXPECT_EQ(notice_text(dialog), L"The setup is already running.");
        press(dialog, IDOK);
        EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(1));
        EXPECT_TRUE(started.game_records().empty()) << "the game was started";
    } else {
        bool window_seen = false;
        EXPECT_EQ(launcher.wait_seeing_windows(WAIT_MS, &window_seen), std::optional<DWORD>(0));
        EXPECT_FALSE(window_seen) << "a notice showed";
        EXPECT_EQ(started.wait_for_game_records(1, WAIT_MS).size(), 1u);
    }
    // Nothing of the running setup's folder is touched; the other's leftover goes.
    EXPECT_EQ(started.exists(L"setup"), same);
    EXPECT_FALSE(started.exists(L"setup.removing"));
    EXPECT_TRUE(running.exists(L"setup\\python\\python.exe"));
    EXPECT_TRUE(running.exists(L"setup\\tools\\setup.py"));
    EXPECT_TRUE(running.exists(L"setup\\runtime\\src\\game_info.h"));
    EXPECT_TRUE(running.exists(L"setup\\payload\\game.exe"));

    finish_waiting_setup(running, setup_launcher, window);
    EXPECT_FALSE(running.exists(L"setup"));
    if (same)
        RemoveDirectoryW(root.c_str());  // the link alone, before its folder goes
}

const running_setup_case running_setup_cases[] = {
    {"another_package", false},
    {"same_package_through_a_link", true},
};

INSTANTIATE_TEST_SUITE_P(Lock, LeftoverWhileASetupRuns, testing::ValuesIn(running_setup_cases),
                         [](const testing::TestParamInfo<running_setup_case>& info) {
                             return std::string(info.param.name);
                         });

// --- a package at the root of a mapped drive -------------------------------------

// Runs a unix program given by its path with the arguments as they are.
bool run_unix(const std::wstring& command_line)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring line = command_line;
    const std::wstring program = L"Z:" + line.substr(0, line.find(L' '));
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    return true;
}

std::wstring wide_of(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size())));
    return out;
}

// A free drive letter mapped to a folder, as a player's "subst K: ..." or a
// mounted disk leaves it: DefineDosDeviceW where the system follows it, else
// a link in the prefix's dosdevices folder (what Wine's drive letters are).
class mapped_drive {
public:
    explicit mapped_drive(const std::wstring& folder) : folder_(folder), serial_(volume_serial(folder))
    {
        const DWORD used = GetLogicalDrives();
        for (wchar_t letter = L'K'; letter <= L'Y' && !letter_; ++letter)
            if (!(used & (1u << (letter - L'A'))))
                letter_ = letter;
        if (!letter_)
            return;
        const std::wstring device = drive();
        if (DefineDosDeviceW(0, device.c_str(), folder.c_str()) && reaches(folder)) {
            defined_ = true;
            return;
        }
        DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(), folder.c_str());
        // The prefix's drive letters: links in its dosdevices folder.
        std::string c_drive = unix_path(L"C:\\");
        while (!c_drive.empty() && c_drive.back() == '/')
            c_drive.pop_back();
        const std::string target = unix_path(folder);
        if (c_drive.empty() || target.empty())
            return;
        // Wine names drive C: by its link: .../dosdevices/c: (or drive_c beside it).
        std::string folder_of_c = c_drive.substr(0, c_drive.rfind('/'));
        if (folder_of_c.size() < 11 || folder_of_c.compare(folder_of_c.size() - 11, 11, "/dosdevices") != 0)
            folder_of_c += "/dosdevices";
        link_ = wide_of(folder_of_c + "/") + static_cast<wchar_t>(towlower(letter_)) + L":";
        run_unix(L"/bin/ln -s -n \"" + wide_of(target) + L"\" \"" + link_ + L"\"");
        DWORD start = GetTickCount();
        while (!reaches(folder) && GetTickCount() - start < 10000)
            Sleep(20);
    }
    ~mapped_drive()
    {
        if (defined_)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive().c_str(), nullptr);
        if (!link_.empty()) {
            run_unix(L"/bin/rm -f \"" + link_ + L"\"");
            DWORD start = GetTickCount();
            while (GetFileAttributesW((drive() + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES &&
                   GetTickCount() - start < 10000)
                Sleep(20);
        }
        // Wine keeps this process's view of the drives for a while: until it
        // is fresh again, a folder's volume serial reads 0 here (not in a new
        // process), and a package lock taken by the next test would not be
        // the one its launcher takes.
        DWORD start = GetTickCount();
        while (volume_serial(folder_) != serial_ && GetTickCount() - start < 10000)
            Sleep(50);
    }
    mapped_drive(const mapped_drive&) = delete;
    mapped_drive& operator=(const mapped_drive&) = delete;

    // "K:", or empty when no letter could be mapped.
    std::wstring drive() const { return letter_ ? std::wstring{letter_, L':'} : std::wstring(); }
    bool mapped() const { return letter_ && reaches_folder_; }
    const char* how() const { return defined_ ? "DefineDosDeviceW" : "a dosdevices link"; }

private:
    static DWORD volume_serial(const std::wstring& folder)
    {
        HANDLE handle = CreateFileW((folder + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info = {};
        if (handle != INVALID_HANDLE_VALUE) {
            GetFileInformationByHandle(handle, &info);
            CloseHandle(handle);
        }
        return info.dwVolumeSerialNumber;
    }
    // True when the drive's root is that folder: the same file there.
    bool reaches(const std::wstring& folder)
    {
        reaches_folder_ = same_file(drive() + L"\\Kestrune Zorizu.exe", folder + L"\\Kestrune Zorizu.exe");
        return reaches_folder_;
    }
    static bool same_file(const std::wstring& a, const std::wstring& b)
    {
        BY_HANDLE_FILE_INFORMATION info[2] = {};
        const std::wstring* paths[2] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            HANDLE file = CreateFileW(paths[i]->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;
            BOOL known = GetFileInformationByHandle(file, &info[i]);
            CloseHandle(file);
            if (!known)
                return false;
        }
        return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
               info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
    }
    std::wstring folder_;
    DWORD serial_;  // the folder's volume serial before the mapping
    wchar_t letter_ = 0;
    bool defined_ = false;
    bool reaches_folder_ = false;
    std::wstring link_;
};

TEST(DriveRoot, ASecondStartFromAnotherFolderOfTheDriveIsRefusedDuringAnUpdate)
{
    temp_package running(L"Jörg ✓ 日本 drive");
    lay_out_update(running, BUILT_AND_WAITING);
    add_disc_data(running);
    mapped_drive mapped(running.root());
    ASSERT_TRUE(mapped.mapped()) << "no drive letter could be mapped to the package";
    SCOPED_TRACE(mapped.how());
    const std::wstring root = mapped.drive() + L"\\";
    const std::wstring launcher_path = root + L"Kestrune Zorizu.exe";

    // The update, started at the drive's root.
    child_process setup_launcher(launcher_path, quoted_command(launcher_path, L""), root);
    HWND window = start_built_and_waiting(running, setup_launcher);
    ASSERT_NE(window, nullptr);

    // A shortcut whose "Start in" is the game folder: "K:" alone is that folder
    // for this start, never the package.
    for (const std::wstring folder : {root + L"game", root}) {
        SCOPED_TRACE(testing::Message() << "current folder " << std::string(folder.begin(), folder.end()));
        child_process launcher(launcher_path, quoted_command(launcher_path, L""), folder);
        ASSERT_TRUE(launcher.started());
        HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
        ASSERT_NE(dialog, nullptr) << "no notice";
        EXPECT_EQ(notice_text(dialog), L"The setup is already running.");
        press(dialog, IDOK);
        EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(1));
        EXPECT_TRUE(running.game_records().empty()) << "the game was started";
        EXPECT_TRUE(running.exists(L"setup\\python\\python.exe"));
        EXPECT_TRUE(running.exists(L"setup\\tools\\setup.py"));
        EXPECT_TRUE(running.exists(L"setup\\runtime\\src\\game_info.h"));
        EXPECT_TRUE(running.exists(L"setup\\payload\\game.exe"));
        EXPECT_FALSE(running.exists(L"setup.removing"));
    }
    finish_waiting_setup(running, setup_launcher, window);
    EXPECT_FALSE(running.exists(L"setup"));
}

TEST(DriveRoot, ALeftoverIsRemovedWhateverTheCurrentFolder)
{
    temp_package package(PACKAGE_NAME);
    lay_out_leftover(package, L"setup");
    package.write(L"game\\saves\\slot1.sav", "progress");
    mapped_drive mapped(package.root());
    ASSERT_TRUE(mapped.mapped()) << "no drive letter could be mapped to the package";
    const std::wstring launcher_path = mapped.drive() + L"\\Kestrune Zorizu.exe";
    child_process launcher(launcher_path, quoted_command(launcher_path, L""), mapped.drive() + L"\\game\\saves");
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\saves\\slot1.sav"), "progress") << "the current folder is not the package";
}

// --- two starts at once beside a leftover ----------------------------------------

TEST(LeftoverSetup, TwoStartsAtOnceBothStartTheGameWithoutANotice)
{
    struct twin_case {
        const char* name;
        int rounds;
        int remains_folders;  // of 100 files each in setup.removing: the first start removes them first
    } const cases[] = {
        {"a leftover", 20, 0},
        {"a leftover beside the remains of an interrupted removal", 3, 10},
    };
    for (const twin_case& c : cases) {
        for (int round = 0; round < c.rounds && !HasFailure(); ++round) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            temp_package package(PACKAGE_NAME);
            lay_out_leftover(package, L"setup");
            package.add_many_files(L"setup\\runtime\\many", 4, 50);
            if (c.remains_folders)
                package.add_many_files(L"setup.removing", c.remains_folders, 100);
            // Both made before either is waited for: as close together as a double click twice.
            child_process first(package.launcher(), quoted_command(package.launcher(), L""), package.root());
            child_process second(package.launcher(), quoted_command(package.launcher(), L""), package.root());
            bool first_window = false, second_window = false;
            EXPECT_EQ(first.wait_seeing_windows(WAIT_MS, &first_window), std::optional<DWORD>(0));
            EXPECT_EQ(second.wait_seeing_windows(WAIT_MS, &second_window), std::optional<DWORD>(0));
            EXPECT_FALSE(first_window || second_window) << "a notice showed";
            EXPECT_EQ(package.wait_for_game_records(2, WAIT_MS).size(), 2u);
            EXPECT_FALSE(package.exists(L"setup"));
            EXPECT_FALSE(package.exists(L"setup.removing"));
        }
    }
}

// --- what a start that cannot have the package says ---------------------------------

// The package at root claimed by this test for a setup, as a running setup
// of it claims it; let go of at the end.
struct setup_claim {
    explicit setup_claim(const temp_package& package)
    {
        const std::wstring path = package.launcher();
        EXPECT_TRUE(build_layout(path.c_str(), static_cast<DWORD>(path.size())));
        open_package_anew();
        claimed = take_package(REMOVAL_WAIT_MS) == PACKAGE_HELD && claim_setup() == PACKAGE_HELD;
    }
    ~setup_claim() { let_go_of_package(); }
    bool claimed = false;
};

TEST(SetupElsewhere, ASecondStartOfAnotherPackageIsToldAtOnceToo)
{
    // A setup of one package runs; a setup start of another package is told
    // so, and a second start of that package while the first one's notice is
    // up is told so at once: the first let go of its package before telling.
    temp_package running(L"Jörg ✓ 日本 running");
    lay_out_setup(running, BUILD_GAME);
    setup_claim claim(running);
    ASSERT_TRUE(claim.claimed);
    temp_package package(PACKAGE_NAME);
    lay_out_setup(package, BUILD_GAME);
    child_process first(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND first_notice = wait_for_dialog(first.id(), WAIT_MS);
    ASSERT_NE(first_notice, nullptr);
    EXPECT_EQ(notice_text(first_notice), L"The setup is already running.");
    child_process second(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND second_notice = wait_for_dialog(second.id(), WAIT_MS);
    ASSERT_NE(second_notice, nullptr) << "the second start waits silently";
    EXPECT_EQ(notice_text(second_notice), L"The setup is already running.");
    press(second_notice, IDOK);
    press(first_notice, IDOK);
    EXPECT_EQ(first.wait(WAIT_MS), std::optional<DWORD>(1));
    EXPECT_EQ(second.wait(WAIT_MS), std::optional<DWORD>(1));
    EXPECT_FALSE(package.exists(L"game\\Kestrune Zorizu.exe")) << "a setup ran";
}

TEST(NoPackageLock, TheGameStartsAndASetupSaysWhy)
{
    // Another object of the lock's name (made by anything at all): the
    // system makes no lock. A leftover then waits for a later start, and a
    // setup does not run; neither is told that a setup runs.
    struct no_lock_case {
        const char* name;
        bool leftover;
    } const cases[] = {{"a leftover", true}, {"a setup", false}};
    for (const no_lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_package package(PACKAGE_NAME);
        if (c.leftover)
            lay_out_leftover(package, L"setup");
        else
            lay_out_setup(package, BUILD_GAME);
        const std::wstring name = package_name_of(package.root(), PACKAGE_LOCK);
        ASSERT_FALSE(name.empty());
        HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(squatter, nullptr);
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        if (c.leftover) {
            bool window_seen = false;
            EXPECT_EQ(launcher.wait_seeing_windows(WAIT_MS, &window_seen), std::optional<DWORD>(0));
            EXPECT_FALSE(window_seen) << "a notice showed";
            EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
            EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py")) << "removed without the lock";
        } else {
            HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
            ASSERT_NE(dialog, nullptr) << "no notice";
            EXPECT_EQ(notice_text(dialog),
                      L"The setup cannot start: Windows would not make the lock that keeps two starts of this "
                      L"folder apart.\n\nRestart Windows and start this program again.");
            press(dialog, IDOK);
            EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(1));
            EXPECT_FALSE(package.exists(L"game\\Kestrune Zorizu.exe")) << "a setup ran";
        }
        CloseHandle(squatter);
    }
}

TEST(NoSetupLock, ASetupSaysSoNotThatOneRuns)
{
    // Another object of the setup lock's name: no setup runs, and the start
    // says why in words of its own, not that a setup runs.
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, L"Local\\KestruneZorizuSetup");
    ASSERT_NE(squatter, nullptr);
    temp_package package(PACKAGE_NAME);
    lay_out_setup(package, BUILD_GAME);
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
    EXPECT_NE(dialog, nullptr) << "no notice";
    if (dialog) {
        EXPECT_EQ(notice_text(dialog), L"The setup cannot start: Windows would not make the lock that lets only one "
                                       L"setup run at a time.\n\nRestart Windows and start this program again.");
        press(dialog, IDOK);
    }
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(1));
    EXPECT_FALSE(package.exists(L"game\\Kestrune Zorizu.exe")) << "a setup ran";
    CloseHandle(squatter);
}

TEST(RemovalElsewhere, AStartThatFindsItDoneHoldsNothingWhileItsGameLoads)
{
    // This test holds the package's lock as another start's removal holds
    // it, and removes the leftover meanwhile. The start waits for the lock,
    // finds nothing left to remove, and starts the game: the lock is free
    // while the game loads (this game stays busy for a second before it
    // first waits for input).
    temp_package package(PACKAGE_NAME);
    lay_out_leftover(package, L"setup");
    const std::wstring path = package.launcher();
    ASSERT_TRUE(build_layout(path.c_str(), static_cast<DWORD>(path.size())));
    open_package_anew();
    ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
    // Opened while held, so that it is still there to look at once every
    // start has let go of it and closed it.
    HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, package_name_of(package.root(), PACKAGE_LOCK).c_str());
    ASSERT_NE(lock, nullptr);
    launcher_hold::put_in(package);
    launcher_hold waiting(L"lock");
    waiting.set_held(true);
    child_process launcher(path, quoted_command(path, L"--look-at-the-removal"), package.root());
    waiting.pass_on_no_more();
    EXPECT_TRUE(waiting.reached_within(WAIT_MS)) << "the start did not wait for the lock";
    EXPECT_FALSE(launcher.wait(0).has_value()) << "the start did not wait for the lock";
    move_setup_out();
    remove_remains();
    waiting.set_held(false);
    let_go_of_package();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
    const DWORD free_now = WaitForSingleObject(lock, 0);
    EXPECT_TRUE(free_now == WAIT_OBJECT_0 || free_now == WAIT_ABANDONED) << "the lock is held while the game loads";
    if (free_now == WAIT_OBJECT_0 || free_now == WAIT_ABANDONED)
        ReleaseMutex(lock);
    CloseHandle(lock);
    bool window_seen = false;
    EXPECT_EQ(launcher.wait_seeing_windows(WAIT_MS, &window_seen), std::optional<DWORD>(0));
    EXPECT_FALSE(window_seen) << "a notice showed";
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_FALSE(waiting.wrong()) << "the start went on while the lock was held";
}

TEST(CutRemoval, IsFinishedByTheNextStartUnlessASetupOfThePackageRuns)
{
    temp_package package(PACKAGE_NAME);
    package.add_game();
    package.set_installed_version("1.2.0\r\n");
    package.write(L"setup.removing\\runtime\\src\\left.c", "int left;\n");
    package.make_read_only(L"setup.removing\\runtime\\src\\left.c");
    package.write(L"game\\saves\\slot1.sav", "progress");

    {
        // The package, claimed by this test as a setup of it claims it.
        const std::wstring path = package.launcher();
        ASSERT_TRUE(build_layout(path.c_str(), static_cast<DWORD>(path.size())));
        open_package_anew();
        ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
        ASSERT_EQ(claim_setup(), PACKAGE_HELD);
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(0)) << "the game start is never held up";
        EXPECT_EQ(package.wait_for_game_records(1, WAIT_MS).size(), 1u);
        EXPECT_TRUE(package.exists(L"setup.removing\\runtime\\src\\left.c")) << "left for a later start";
        let_go_of_package();
    }
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(2, WAIT_MS).size(), 2u);
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\saves\\slot1.sav"), "progress");
}

TEST(BrokenGame, IsReportedWithTheSystemErrorAndThePath)
{
    temp_package package(PACKAGE_NAME);
    package.write(L"game\\Kestrune Zorizu.exe", "this is not a program\r\n");
    const std::wstring game = package.path(L"game\\Kestrune Zorizu.exe");

    // The error the system gives for starting this file, found the same way.
    child_process probe(game, L"\"" + game + L"\" ", package.path(L"game"));
    ASSERT_FALSE(probe.started());
    const DWORD expected_error = GetLastError();
    ASSERT_NE(expected_error, 0u);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(notice_text(dialog),
              L"The game could not be started (error " + std::to_wstring(expected_error) + L"):\n" + game);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    press(dialog, IDOK);
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(1));
}

TEST(NotSetUp, NoticeCanBeClosedLikeOk)
{
    // The close box ends the notice like OK does; the exit code stays 1.
    temp_package package(PACKAGE_NAME);
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND dialog = wait_for_dialog(launcher.id(), WAIT_MS);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(notice_text(dialog), NOT_SET_UP);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.wait(WAIT_MS), std::optional<DWORD>(1));
}

}  // namespace
