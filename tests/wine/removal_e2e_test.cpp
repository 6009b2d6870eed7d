// The real launcher removing a setup folder that holds links to places
// outside the package, on both roads: a leftover setup at start, and the
// removal after a finished setup. What the links lead to must survive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include <windows.h>

#include "support/driver.h"
#include "support/launcher_hold.h"
#include "support/outside_place.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"
#include "support/unix_link.h"

namespace {

void add_links(temp_package& package, const outside_place& outside)
{
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup\\runtime\\shared")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"single.txt"), package.path(L"setup\\single.txt")));
}

TEST(RemovalWithLinks, LeftoverSetupAtStart)
{
    temp_package package(SETUP_PACKAGE_NAME);
    outside_place outside;  // declared last: removed first, before the package's links go
    package.add_game();
    package.add_python();
    package.add_script();
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.set_installed_version("1.2.0\r\n");
    add_links(package, outside);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u) << "the game starts all the same";
    outside.expect_untouched();
    EXPECT_FALSE(package.exists(L"setup\\python\\python.exe"));
    EXPECT_FALSE(package.exists(L"setup\\tools"));
}

TEST(RemovalWithLinks, AfterAFinishedSetup)
{
    temp_package package(SETUP_PACKAGE_NAME);
    outside_place outside;
    lay_out_setup(package, BUILD_GAME);
    add_disc_data(package);
    add_links(package, outside);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    setup_view ready =
        wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
    EXPECT_EQ(ready.status, L"Setup complete.") << "the window becomes ready";
    outside.expect_untouched();
    EXPECT_FALSE(package.exists(L"setup\\payload"));
    EXPECT_FALSE(package.exists(L"setup\\python\\python.exe"));
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
}

TEST(RemovalWithLinks, ASetupThatIsItselfALink)
{
    temp_package package(SETUP_PACKAGE_NAME);
    outside_place outside;
    outside.folder.copy_in(standin_python_exe(), L"python\\python.exe");
    outside.folder.write(L"tools\\setup.py", "");
    outside.folder.write(L"runtime\\src\\game_info.h", "#define GAME_PORT_VERSION \"1.2.0\"\n");
    ASSERT_TRUE(make_unix_link(outside.folder.root(), package.path(L"setup")));
    package.add_game();
    package.set_installed_version("1.2.0\r\n");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
    outside.expect_untouched();
    EXPECT_TRUE(outside.folder.exists(L"python\\python.exe"));
    EXPECT_TRUE(outside.folder.exists(L"tools\\setup.py"));
}

// --- an interrupted removal, at any point, is finished by the next start -----

// The cuts land at named points of the removal (the launcher held there), so
// the tree needs only enough entries for a first, a middle and a late
// deletion; no test here needs a large one, since none is about the number of
// files (the removal benchmark measures that).
constexpr int BULK_FOLDERS = 4;
constexpr int BULK_FILES = 25;

// Files of the setup wherever the removal has put them.
size_t setup_files(const temp_package& package)
{
    return package.count_files(L"setup") + package.count_files(L"setup.removing");
}

// Ends the launcher as a power cut or a logoff would, where it is held; the
// files of the setup left then. What the launcher had started (its game) is
// ended too: Wine can leave a process whose start its parent did not live to
// finish waiting for ever, holding this test's output open; a game that did
// start is ended before it is counted, so the count stays exact.
size_t cut(child_process& launcher, const temp_package& package)
{
    TerminateProcess(launcher.handle(), 1);
    launcher.wait(SETUP_WAIT_MS);
    end_children_of(launcher.id());
    return setup_files(package);
}

// Beside the setup, in the package and outside it: none of it may change.
struct decoys {
    static constexpr size_t LINKS = 3;
    outside_place outside;
    explicit decoys(temp_package& package) : package_(package)
    {
        package.write(L"setupx\\keep.txt", "beside");
        package.write(L"setup.removing.txt", "beside");
        package.write(L"game\\saves\\slot1.sav", "a save");
        add_links(package, outside);
        EXPECT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup\\bulk\\001\\shared")));
    }
    void expect_untouched() const
    {
        outside.expect_untouched();
        EXPECT_EQ(package_.read(L"setupx\\keep.txt"), "beside");
        EXPECT_EQ(package_.read(L"setup.removing.txt"), "beside");
        EXPECT_EQ(package_.read(L"game\\saves\\slot1.sav"), "a save");
        EXPECT_EQ(package_.read(L"game\\port_version.txt").substr(0, 5), "1.2.0");
    }
    temp_package& package_;
};

// The start after the cut: the rest goes, the game starts.
void start_again(temp_package& package, const decoys& around, size_t records_before)
{
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(records_before + 1, SETUP_WAIT_MS).size(), records_before + 1)
        << "the game starts";
    // Only the links stay: Wine shows them as what they lead to, and the
    // removal never deletes what it cannot tell from its target.
    EXPECT_EQ(setup_files(package), decoys::LINKS);
    EXPECT_FALSE(package.exists(L"setup\\bulk\\000"));
    EXPECT_FALSE(package.exists(L"setup.removing\\bulk\\000"));
    for (const wchar_t* key : {L"python\\python.exe", L"tools\\setup.py", L"runtime\\src\\game_info.h"}) {
        EXPECT_FALSE(package.exists(std::wstring(L"setup\\") + key));
        EXPECT_FALSE(package.exists(std::wstring(L"setup.removing\\") + key));
    }
    around.expect_untouched();
}

// Where the launcher is ended: right after the rename, at the first, a
// middle and a late deletion (of the bulk's 100 files and its folders,
// before the key files); and on the road where the rename is refused, at a
// first, a middle and a late deletion of the removal in place (the key files
// still there: they go after the rest).
struct cut_case {
    const char* name;
    const wchar_t* point;  // of launcher_hold
    unsigned deletion;     // the n-th, at "deletion"
    bool rename_refused;
};
const cut_case cut_cases[] = {
    {"at the rename", L"rename", 0, false},
    {"at the 1st deletion", L"deletion", 1, false},
    {"at the 50th deletion", L"deletion", 50, false},
    {"at the 98th deletion", L"deletion", 98, false},
    {"at the 1st deletion, the rename refused", L"deletion", 1, true},
    {"at the 50th deletion, the rename refused", L"deletion", 50, true},
    {"at the 98th deletion, the rename refused", L"deletion", 98, true},
};

// A setup.removing left before, with a file held without delete sharing: it
// cannot go, and the setup folder's rename finds its name taken.
struct taken_removing_name {
    explicit taken_removing_name(temp_package& package)
    {
        package.write(L"setup.removing\\held.txt", "held");
        file = CreateFileW(package.path(L"setup.removing\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
    }
    ~taken_removing_name() { let_go(); }
    void let_go()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    HANDLE file;
};

void lay_out_leftover(temp_package& package)
{
    package.add_game();
    package.add_python();
    package.add_script();
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.set_installed_version("1.2.0\r\n");
    package.add_many_files(L"setup\\bulk", BULK_FOLDERS, BULK_FILES);
}

void lay_out_finishing_setup(temp_package& package)
{
    lay_out_setup(package, BUILD_GAME);
    add_disc_data(package);
    package.add_many_files(L"setup\\bulk", BULK_FOLDERS, BULK_FILES);
}

// One road: lay_out makes the package. Cuts a removal at each point, and
// starts again. game_first: the road starts the game once the folder is set
// aside, before its removal; otherwise (and where the rename is refused) no
// game starts before the removal's end.
void cut_and_start_again(void (*lay_out)(temp_package&), bool game_first)
{
    for (const cut_case& c : cut_cases) {
        SCOPED_TRACE(c.name);
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out(package);
        decoys around(package);
        std::optional<taken_removing_name> taken;
        if (c.rename_refused)
            taken.emplace(package);
        // What a whole removal leaves: the links; where the rename is
        // refused, the held file too, and the key files, which go only with
        // the whole folder, which the links keep.
        const size_t left = decoys::LINKS + (c.rename_refused ? 1 + 3 : 0);
        const size_t laid_out = setup_files(package);
        size_t after_cut = 0;
        {
            launcher_hold hold(c.point, c.deletion);
            launcher_hold::put_in(package);
            child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
            ASSERT_TRUE(hold.reached_within(SETUP_WAIT_MS)) << "the removal never came there";
            after_cut = cut(launcher, package);
        }
        package.add_launcher();
        EXPECT_GT(after_cut, left) << "nothing left for the next start";
        // Held after the n-th mark the system took: the n-th entry goes with
        // the launcher's handles, and no more (some of the n are folders).
        if (c.deletion == 0) {
            EXPECT_EQ(after_cut, laid_out) << "a file went before the rename";
        } else {
            EXPECT_LT(after_cut, laid_out) << "the marked file stayed";
            EXPECT_GE(after_cut + c.deletion, laid_out) << "more went than were marked";
        }
        const size_t games = package.game_records().size();
        if (game_first && !c.rename_refused && c.deletion > 0)
            EXPECT_LE(games, 1u) << "the game starts once, before the removal";
        else
            EXPECT_EQ(games, 0u) << "no game before the removal's end";
        if (c.rename_refused) {
            EXPECT_TRUE(package.exists(L"setup")) << "removed where it is";
            EXPECT_EQ(package.count_files(L"setup.removing"), 1u);
            // Their turn comes after the rest: the setup stays complete.
            for (const wchar_t* key : {L"python\\python.exe", L"tools\\setup.py", L"runtime\\src\\game_info.h"})
                EXPECT_TRUE(package.exists(std::wstring(L"setup\\") + key)) << "a key file went before the rest";
        } else {
            EXPECT_TRUE(package.exists(L"setup.removing") && !package.exists(L"setup"))
                << "the folder is set aside before anything of it is deleted";
        }
        if (taken)
            taken->let_go();
        start_again(package, around, games);
    }
}

TEST(InterruptedRemoval, AtStartIsFinishedByTheNextStart)
{
    {
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_leftover(package);
        decoys around(package);
        start_again(package, around, 0);  // not cut: the whole removal
    }
    cut_and_start_again(lay_out_leftover, true);
}

TEST(InterruptedRemoval, AfterAFinishedSetupIsFinishedByTheNextStart)
{
    {
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_finishing_setup(package);
        decoys around(package);
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
        ASSERT_NE(window, nullptr);
        setup_view removing = wait_for_view(
            window, [](const setup_view& v) { return v.status == L"Removing the setup files"; }, SETUP_WAIT_MS);
        ASSERT_EQ(removing.status, L"Removing the setup files");
        setup_view ready =
            wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
        ASSERT_EQ(ready.status, L"Setup complete.");
        EXPECT_EQ(setup_files(package), decoys::LINKS);
        click_button(window, ID_CLOSE_BUTTON);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    }
    cut_and_start_again(lay_out_finishing_setup, false);
}

// --- a setup folder that another program holds -------------------------------

// True once the file at path exists, within timeout_ms.
bool appears_within(const std::wstring& path, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        Sleep(10);
    }
    return true;
}

TEST(HeldSetupFolder, IsFinishedByTheStartAfterItsHolderEnds)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_leftover(package);
    decoys around(package);
    // A program whose current folder is setup\, as a command prompt opened
    // there: it holds the folder without delete sharing until it ends.
    package.write(L"holder.txt", "touch ..\\holding\nwaitfor ..\\let_go\n");
    child_process holder(standin_python_exe(),
                         quoted_command(standin_python_exe(),
                                        L"-I -u -X utf8 \"" + package.path(L"holder.txt") + L"\" --game x"),
                         package.path(L"setup"));
    ASSERT_TRUE(appears_within(package.path(L"holding"), SETUP_WAIT_MS));

    {
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    }
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u) << "the game starts all the same";
    EXPECT_FALSE(package.exists(L"setup\\bulk\\000")) << "what is not held goes";
    for (const wchar_t* key : {L"python\\python.exe", L"tools\\setup.py", L"runtime\\src\\game_info.h"})
        EXPECT_TRUE(package.exists(std::wstring(L"setup\\") + key)) << "the setup stays complete";
    around.expect_untouched();

    package.write(L"let_go", "");
    EXPECT_EQ(holder.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    start_again(package, around, 1);
}

// --- a file that another program holds with delete sharing ------------------

// Wine's version (its ntdll's own export); empty on Windows.
std::string wine_version()
{
    using get_version = const char*(CDECL*)();
    auto version = reinterpret_cast<get_version>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    return version ? version() : "";
}

TEST(HeldFile, WithDeleteSharingGoesAtOnceWhereTheSystemTakesPosixDeletion)
{
    temp_package package(SETUP_PACKAGE_NAME);
    const std::string wine = wine_version();
    const bool posix = posix_deletion_taken(package);
    std::printf("Wine %s: POSIX deletion %s\n", wine.c_str(), posix ? "taken" : "refused");
    if (!wine.empty())
        EXPECT_EQ(posix, std::atoi(wine.c_str()) >= 10) << "Wine 8 refuses it, Wine 10 takes it";
    package.add_game();
    package.add_python();
    package.add_script();
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.set_installed_version("1.2.0\r\n");
    package.write(L"setup\\runtime\\scanned\\held.bin", "being scanned");
    // A virus scanner or the search indexer, reading it.
    HANDLE held = CreateFileW(package.path(L"setup\\runtime\\scanned\\held.bin").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    }
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
    EXPECT_FALSE(package.exists(L"setup"));
    if (posix)
        EXPECT_FALSE(package.exists(L"setup.removing")) << "the held file's name went at once, and its folders";
    else
        EXPECT_TRUE(package.exists(L"setup.removing\\runtime\\scanned")) << "the held file waits in setup.removing";
    CloseHandle(held);

    child_process again(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(again.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(2, SETUP_WAIT_MS).size(), 2u);
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
}

// --- a start while another start removes -------------------------------------

TEST(StartDuringARemoval, BothStartTheGameWithoutANoticeAndNothingOfTheSetupStays)
{
    struct during_case {
        const char* name;
        bool rename_refused;  // setup.removing taken by a held file: removed in place, under the lock, before the game
    } const cases[] = {
        // The first start's game is up and it removes the remains (held at
        // a deletion meanwhile); the second finds no setup and starts the
        // game at once.
        {"set aside", false},
        // The first start removes in place (held at a deletion, under the
        // lock); the second waits on the lock, then finds no setup and starts
        // the game.
        {"removed in place", true},
    };
    for (const during_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_package package(SETUP_PACKAGE_NAME);
        package.add_game();
        package.add_python();
        package.add_script();
        package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.set_installed_version("1.2.0\r\n");
        package.add_many_files(L"setup\\bulk", BULK_FOLDERS, BULK_FILES);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.rename_refused) {
            held = package.hold(L"setup.removing\\held.txt");
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        launcher_hold::put_in(package);
        launcher_hold removing(L"deletion", c.rename_refused ? 1 : 50);
        child_process first(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        removing.pass_on_no_more();
        ASSERT_TRUE(removing.reached_within(SETUP_WAIT_MS)) << "the first start never removed";
        if (!c.rename_refused)
            ASSERT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
        ASSERT_FALSE(first.wait(0).has_value()) << "the first start had ended: nothing to start during";
        bool first_window = false, second_window = false;
        if (c.rename_refused) {
            // The second start at the lock while the first holds it.
            launcher_hold waiting(L"lock");
            waiting.set_held(true);
            child_process second(package.launcher(), quoted_command(package.launcher(), L""), package.root());
            waiting.pass_on_no_more();
            EXPECT_TRUE(waiting.reached_within(SETUP_WAIT_MS)) << "the second start did not wait for the lock";
            EXPECT_TRUE(package.game_records().empty()) << "a game started during the removal in place";
            waiting.set_held(false);
            removing.let_go();
            EXPECT_EQ(second.wait_seeing_windows(SETUP_WAIT_MS, &second_window), std::optional<DWORD>(0));
            EXPECT_FALSE(waiting.wrong()) << "the second start went on while the first held the lock";
        } else {
            child_process second(package.launcher(), quoted_command(package.launcher(), L""), package.root());
            EXPECT_EQ(second.wait_seeing_windows(SETUP_WAIT_MS, &second_window), std::optional<DWORD>(0));
            EXPECT_FALSE(first.wait(0).has_value()) << "the second start waited for the first one's removal";
            removing.let_go();
        }
        EXPECT_EQ(first.wait_seeing_windows(SETUP_WAIT_MS, &first_window), std::optional<DWORD>(0));
        EXPECT_FALSE(first_window || second_window) << "a notice showed";
        EXPECT_EQ(package.wait_for_game_records(2, SETUP_WAIT_MS).size(), 2u);
        EXPECT_FALSE(package.exists(L"setup"));
        EXPECT_FALSE(package.exists(L"setup.removing\\bulk"));
        EXPECT_EQ(package.exists(L"setup.removing"), c.rename_refused) << "only the held file stays";
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
    }
}

}  // namespace
