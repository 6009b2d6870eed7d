// In-process tests of the start-up pieces that touch Windows: the install
// layout, bounded formatting, the version files and the setup folder removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "startup/removal_seams.h"
#include "startup/setup_removal.h"
#include "startup/version_files.h"
#include "support/notice_answer.h"
#include "support/outside_place.h"
#include "support/package.h"
#include "support/replaced_call.h"
#include "support/unix_link.h"

namespace {

TEST(InstallLayout, IsBuiltFromTheModuleFolder)
{
    const wchar_t module[] = L"C:\\Games\\Kestrune Zorizu\\Kestrune Zorizu.exe";
    ASSERT_TRUE(build_layout(module, static_cast<DWORD>(wcslen(module))));
    EXPECT_STREQ(g_root, L"C:\\Games\\Kestrune Zorizu");
    EXPECT_STREQ(g_game, L"C:\\Games\\Kestrune Zorizu\\game");
    EXPECT_STREQ(g_exe, L"C:\\Games\\Kestrune Zorizu\\game\\Kestrune Zorizu.exe");
    EXPECT_STREQ(g_setup, L"C:\\Games\\Kestrune Zorizu\\setup");
    EXPECT_STREQ(g_python, L"C:\\Games\\Kestrune Zorizu\\setup\\python\\python.exe");
    EXPECT_STREQ(g_script, L"C:\\Games\\Kestrune Zorizu\\setup\\tools\\setup.py");
    EXPECT_STREQ(g_removing, L"C:\\Games\\Kestrune Zorizu\\setup.removing");
}

TEST(InstallLayout, InADriveRootIsTheDriveAlone)
{
    const wchar_t module[] = L"D:\\launcher.exe";
    ASSERT_TRUE(build_layout(module, static_cast<DWORD>(wcslen(module))));
    EXPECT_STREQ(g_root, L"D:");
    EXPECT_STREQ(g_game, L"D:\\game");
}

TEST(InstallLayout, RefusesAnUnusableModulePath)
{
    std::wstring long_path = L"C:\\" + std::wstring(PATH_UNITS, L'a');
    EXPECT_FALSE(build_layout(L"", 0));
    // GetModuleFileNameW returns the buffer size when the path was cut.
    EXPECT_FALSE(build_layout(long_path.c_str(), PATH_UNITS));
    EXPECT_FALSE(build_layout(L"launcher.exe", 12));
}

TEST(InstallLayout, CutsComposedPathsAt2047Units)
{
    // A root of 2040 units leaves room for "\game" but not for the rest.
    std::wstring module = L"C:\\" + std::wstring(2037, L'r') + L"\\k.exe";
    ASSERT_TRUE(build_layout(module.c_str(), static_cast<DWORD>(module.size())));
    EXPECT_EQ(wcslen(g_root), 2040u);
    EXPECT_EQ(wcslen(g_game), 2045u);
    EXPECT_EQ(wcslen(g_exe), 2047u);
    EXPECT_EQ(std::wstring(g_exe).substr(2040), L"\\game\\K");
}

TEST(BoundedFormat, CutsAndTerminates)
{
    wchar_t buffer[8];
    wmemset(buffer, L'x', 8);
    format_text(buffer, 8, L"%ls-%lu", L"abcdef", 42ul);
    EXPECT_STREQ(buffer, L"abcdef-");
    format_text(buffer, 8, L"%hs", "narrow");
    EXPECT_STREQ(buffer, L"narrow");
}

// Version files and removal, on a real package folder.
class InstalledPackage : public testing::Test {
protected:
    void SetUp() override
    {
        std::wstring module = package.launcher();
        ASSERT_TRUE(build_layout(module.c_str(), static_cast<DWORD>(module.size())));
    }
    temp_package package{L"layout"};
};

// Whether this runs under Wine (its ntdll has an export of its own).
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// What only Windows does, reported as skipped under Wine rather than passed:
// a ctest test of its own (startup_windows_only_tests).
class OnWindows : public InstalledPackage {
protected:
    void SetUp() override
    {
        if (under_wine())
            GTEST_SKIP() << "Windows alone refuses this rename; Wine takes it";
        InstalledPackage::SetUp();
    }
};

TEST_F(InstalledPackage, ReadsBothStampsFromTheirFiles)
{
    package.set_installed_version("2.1.0\r\n");
    package.set_setup_version("// header\n#define GAME_PORT_VERSION \"2.1.0\"\n");
    char installed[VERSION_STAMP_SIZE];
    char setup[VERSION_STAMP_SIZE];
    installed_version(installed);
    setup_version(setup);
    EXPECT_STREQ(installed, "2.1.0");
    EXPECT_STREQ(setup, "2.1.0");
}

TEST_F(InstalledPackage, MissingFilesGiveEmptyStamps)
{
    char installed[VERSION_STAMP_SIZE] = "junk";
    char setup[VERSION_STAMP_SIZE] = "junk";
    installed_version(installed);
    setup_version(setup);
    EXPECT_STREQ(installed, "");
    EXPECT_STREQ(setup, "");
}

TEST_F(InstalledPackage, RemovalTakesTheWholeSetupFolderAndNothingElse)
{
    package.add_python();
    package.add_script("print hello\n");
    package.write(L"setup\\runtime\\deep\\er\\file.bin", "data");
    package.make_read_only(L"setup\\runtime\\deep\\er\\file.bin");
    package.write(L"game\\save.dat", "save");
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_TRUE(package.exists(L"game\\save.dat"));
    EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
}

// Every entry under the folder: relative path, attributes, and for a file its
// size and a hash of its bytes.
std::vector<std::string> listing(const std::wstring& root)
{
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root))) {
        std::string line = entry.path().lexically_relative(std::filesystem::path(root)).u8string();
        line += " attributes " + std::to_string(GetFileAttributesW(entry.path().c_str()));
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
            for (unsigned char byte : bytes)
                hash = (hash ^ byte) * 0x100000001b3ull;
            line += " size " + std::to_string(bytes.size()) + " hash " + std::to_string(hash);
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(InstalledPackage, RemovalOfAMissingFolderTouchesNothingAndAsksNothing)
{
    // Look-alikes of the setup folder beside it, and a game with its saves.
    package.add_game();
    package.write(L"game\\saves\\slot1.sav", "a save");
    package.write(L"setup.txt", "notes");
    package.write(L"setup.old\\tools\\setup.py", "an old script");
    package.write(L"setupx\\python\\python.exe", "not ours");
    package.make_read_only(L"setup.txt");
    ASSERT_FALSE(package.exists(L"setup"));
    const std::vector<std::string> before = listing(package.root());

    notice_answerer watch(IDCANCEL);  // a dialog would otherwise hold the test
    delete_setup();
    EXPECT_FALSE(watch.seen().found) << "the removal showed a dialog";
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_EQ(listing(package.root()), before);
}

}  // namespace

// --- the removal never reaches outside the setup folder ------------------------

TEST_F(InstalledPackage, RemovalLeavesWhatLinksLeadToAndRemovesTheRest)
{
    outside_place outside;
    package.add_python();
    package.add_script("print hello\n");
    package.write(L"setup\\runtime\\src\\own.c", "int own;\n");
    package.make_read_only(L"setup\\runtime\\src\\own.c");
    package.make_folder(L"setup\\runtime\\nested");
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup\\shared_runtime")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"single.txt"), package.path(L"setup\\single_link.txt")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"saves"), package.path(L"setup\\runtime\\nested\\saves")));
    // What the links lead to is reached through them before the removal.
    ASSERT_EQ(package.read(L"setup\\shared_runtime\\runtime.dll"), "shared runtime");

    delete_setup();

    outside.expect_untouched();
    for (const wchar_t* own : {L"setup\\python\\python.exe", L"setup\\tools\\setup.py", L"setup\\runtime\\src\\own.c",
                               L"setup\\python", L"setup\\tools", L"setup\\runtime\\src"})
        EXPECT_FALSE(package.exists(own)) << std::string(own, own + wcslen(own));
    EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
}

TEST_F(InstalledPackage, RemovalOfASetupThatIsItselfALinkLeavesItsTarget)
{
    outside_place outside;
    outside.folder.write(L"python\\python.exe", "interpreter");
    outside.folder.write(L"tools\\setup.py", "script");
    ASSERT_TRUE(make_unix_link(outside.folder.root(), package.path(L"setup")));
    ASSERT_TRUE(package.exists(L"setup\\tools\\setup.py"));

    delete_setup();

    outside.expect_untouched();
    EXPECT_EQ(outside.folder.read(L"python\\python.exe"), "interpreter");
    EXPECT_EQ(outside.folder.read(L"tools\\setup.py"), "script");
    EXPECT_TRUE(outside.folder.exists(L"Kestrune Zorizu.exe"));
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py")) << "the link is not renamed as if it were the folder";
    EXPECT_FALSE(package.exists(L"setup.removing"));
}

// Another program holds setup\\runtime\\held.txt without sharing deletion.
HANDLE hold_a_file_in_the_setup(temp_package& package)
{
    package.write(L"setup\\tools\\setup.py", "script");
    package.write(L"setup\\runtime\\held.txt", "held");
    package.write(L"setup\\runtime\\free.txt", "free");
    return CreateFileW(package.path(L"setup\\runtime\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

TEST_F(InstalledPackage, RemovalLeavesAFileHeldOpenAndTakesTheRest)
{
    HANDLE held = hold_a_file_in_the_setup(package);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    delete_setup();
    // Windows refuses to rename a folder with an open file inside: it stays in
    // setup\\ (OnWindows below). Wine renames it: the file stays in setup.removing\\.
    EXPECT_NE(package.exists(L"setup\\runtime\\held.txt"), package.exists(L"setup.removing\\runtime\\held.txt"));
    if (under_wine())
        EXPECT_TRUE(package.exists(L"setup.removing\\runtime\\held.txt"));
    EXPECT_FALSE(package.exists(L"setup\\runtime\\free.txt"));
    EXPECT_FALSE(package.exists(L"setup.removing\\runtime\\free.txt"));
    EXPECT_FALSE(package.exists(L"setup.removing\\tools"));
    CloseHandle(held);
    delete_setup();  // the next try takes the rest
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
}

TEST_F(OnWindows, AFileHeldOpenKeepsTheSetupFolderAndItsScript)
{
    HANDLE held = hold_a_file_in_the_setup(package);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    delete_setup();
    EXPECT_TRUE(package.exists(L"setup\\runtime\\held.txt"));
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py")) << "the script waits while anything else stays";
    EXPECT_FALSE(package.exists(L"setup\\runtime\\free.txt"));
    CloseHandle(held);
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
}

// --- how the removal goes: any spelling, held files, an interrupted removal ---

namespace {

TEST_F(InstalledPackage, RemovalTakesASetupFolderOfAnySpelling)
{
    for (const wchar_t* name : {L"Setup", L"SETUP", L"sEtUp"}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        const std::wstring folder(name);
        package.write(folder + L"\\python\\python.exe", "interpreter");
        package.write(folder + L"\\tools\\setup.py", "script");
        package.write(folder + L"\\runtime\\src\\game_info.h", "#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.make_read_only(folder + L"\\tools\\setup.py");
        delete_setup();
        EXPECT_FALSE(package.exists(folder));
        EXPECT_FALSE(package.exists(L"setup.removing"));
        EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
    }
}

// A stand-in for SetFileInformationByHandle that records what the removal asks
// for, by the real path of the handle, and refuses or accepts POSIX deletion.
struct information_call {
    FILE_INFO_BY_HANDLE_CLASS form;
    std::wstring entry;
};
std::vector<information_call> information_calls;
bool posix_offered;

std::wstring final_path(HANDLE entry)
{
    static wchar_t buffer[32768];
    DWORD length = GetFinalPathNameByHandleW(entry, buffer, 32768, FILE_NAME_NORMALIZED);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

BOOL WINAPI recording_set_information(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS form, LPVOID data, DWORD size)
{
    information_calls.push_back({form, final_path(entry)});
    if (form != POSIX_DISPOSITION_INFO)
        return SetFileInformationByHandle(entry, form, data, size);
    if (!posix_offered) {
        SetLastError(ERROR_INVALID_PARAMETER);  // what Wine 8 and older Windows answer
        return FALSE;
    }
    // Wine has no POSIX deletion: done the old way, with what it promises.
    EXPECT_EQ(size, sizeof(DWORD));
    EXPECT_EQ(*static_cast<const DWORD*>(data), 0x1u | 0x2u | 0x10u) << "delete, POSIX, ignoring read-only";
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) &&
           SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

// Every entry marked for deletion is setup.removing or lies in it: the setup
// folder went aside whole before anything of it went.
void expect_all_marked_in_removing(const temp_package& package)
{
    HANDLE root = CreateFileW(package.root().c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
    const std::wstring removing = final_path(root) + L"\\setup.removing";
    CloseHandle(root);
    size_t marked = 0;
    for (const information_call& call : information_calls) {
        if (call.form != FileDispositionInfo && call.form != POSIX_DISPOSITION_INFO)
            continue;
        ++marked;
        EXPECT_TRUE(call.entry == removing || call.entry.rfind(removing + L"\\", 0) == 0)
            << std::string(call.entry.begin(), call.entry.end());
    }
    EXPECT_GT(marked, 0u);
}

size_t calls_of(FILE_INFO_BY_HANDLE_CLASS form)
{
    size_t count = 0;
    for (const information_call& call : information_calls)
        count += call.form == form;
    return count;
}

class RemovalForms : public InstalledPackage {
protected:
    void SetUp() override
    {
        InstalledPackage::SetUp();
        information_calls.clear();
        g_system_calls.set_file_information.current = recording_set_information;
        package.add_python();
        package.add_script("print hello\n");
        package.write(L"setup\\runtime\\src\\game_info.h", "#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.write(L"setup\\runtime\\deep\\a.bin", "a");
        package.write(L"setup\\runtime\\deep\\b.bin", "b");
        package.make_read_only(L"setup\\runtime\\deep\\a.bin");
        package.make_read_only(L"setup\\runtime\\deep");
        package.write(L"game\\save.dat", "save");
    }
    void TearDown() override { put_back_system_calls(); }
    // Files 5, folders 6 (setup.removing, python, tools, runtime, src, deep).
    static constexpr size_t ENTRIES = 11;
};

TEST_F(RemovalForms, PosixDeletionRefusedIsAskedOnceThenTheOldWayTakesAll)
{
    // Wine keeps the read-only attribute of files only.
    size_t read_only = 0;
    for (const wchar_t* entry : {L"setup\\runtime\\deep\\a.bin", L"setup\\runtime\\deep"})
        read_only += (GetFileAttributesW(package.path(entry).c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
    ASSERT_GE(read_only, 1u);
    posix_offered = false;
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
    EXPECT_EQ(calls_of(POSIX_DISPOSITION_INFO), 1u) << "a refusal is remembered for the rest of the removal";
    EXPECT_EQ(calls_of(FileDispositionInfo), ENTRIES);
    EXPECT_EQ(calls_of(FileBasicInfo), read_only) << "read-only entries are made writable first";
    ASSERT_FALSE(information_calls.empty());
    EXPECT_EQ(information_calls.front().form, FileRenameInfo) << "the folder goes aside whole first";
    expect_all_marked_in_removing(package);
}

// Files that refuse a handle that may write their attributes: under Wine, for
// a user other than root, a read-only file (one without write permission).
// Only through such a handle can POSIX deletion ignore the read-only
// attribute; for the others the removal clears it first.
size_t refusing_attribute_writes(const temp_package& package, std::initializer_list<const wchar_t*> files)
{
    size_t refusing = 0;
    for (const wchar_t* file : files) {
        HANDLE entry = CreateFileW(package.path(file).c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (entry == INVALID_HANDLE_VALUE)
            refusing += GetLastError() == ERROR_ACCESS_DENIED;
        else
            CloseHandle(entry);
    }
    return refusing;
}

TEST_F(RemovalForms, PosixDeletionOfferedTakesEveryEntry)
{
    const size_t refusing = refusing_attribute_writes(package, {L"setup\\runtime\\deep\\a.bin"});
    posix_offered = true;
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
    EXPECT_EQ(calls_of(POSIX_DISPOSITION_INFO), ENTRIES);
    EXPECT_EQ(calls_of(FileDispositionInfo), 0u);
    EXPECT_EQ(calls_of(FileBasicInfo), refusing) << "read-only entries need nothing more, where they can be opened";
    expect_all_marked_in_removing(package);
}

TEST_F(RemovalForms, WhereTheRenameIsRefusedTheKeyFilesGoLast)
{
    // A setup.removing that cannot go (a file held without delete sharing)
    // takes the name: the setup folder is removed where it is.
    package.write(L"setup.removing\\held.txt", "held");
    HANDLE held = CreateFileW(package.path(L"setup.removing\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    posix_offered = false;
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_TRUE(package.exists(L"setup.removing\\held.txt"));

    std::vector<std::wstring> files;  // in the order they went
    for (const information_call& call : information_calls)
        if (call.form == FileDispositionInfo && call.entry.find(L"\\setup\\") != std::wstring::npos &&
            call.entry.find(L'.', call.entry.rfind(L'\\')) != std::wstring::npos)
            files.push_back(call.entry.substr(call.entry.find(L"\\setup\\") + 7));
    const std::vector<std::wstring> expected = {L"runtime\\deep\\a.bin", L"runtime\\deep\\b.bin",
                                                L"python\\python.exe", L"tools\\setup.py",
                                                L"runtime\\src\\game_info.h"};
    ASSERT_EQ(files.size(), 5u);
    EXPECT_TRUE(std::is_permutation(files.begin(), files.begin() + 2, expected.begin()));
    EXPECT_TRUE(std::equal(files.begin() + 2, files.end(), expected.begin() + 2))
        << "the interpreter, the script and the version header, in this order, last";

    CloseHandle(held);
    finish_interrupted_removal();
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
}

TEST_F(InstalledPackage, AnInterruptedRemovalIsFinishedAndWhatItsLinksLeadToStays)
{
    outside_place outside;
    package.write(L"setup.removing\\runtime\\src\\own.c", "int own;\n");
    package.make_read_only(L"setup.removing\\runtime\\src\\own.c");
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup.removing\\shared")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"single.txt"), package.path(L"setup.removing\\single.txt")));
    package.write(L"setup.removing.txt", "beside");
    package.write(L"game\\save.dat", "save");

    finish_interrupted_removal();

    outside.expect_untouched();
    EXPECT_FALSE(package.exists(L"setup.removing\\runtime"));
    EXPECT_EQ(package.read(L"setup.removing.txt"), "beside");
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
}

}  // namespace

// --- what something holds, and what is not the setup folder ------------------

namespace {

// A folder held as a process's current folder is: without delete sharing.
struct current_folder {
    explicit current_folder(const std::wstring& folder)
    {
        GetCurrentDirectoryW(MAX_PATH, before);
        held = SetCurrentDirectoryW(folder.c_str()) != FALSE;
    }
    ~current_folder() { SetCurrentDirectoryW(before); }
    wchar_t before[MAX_PATH] = L"";
    bool held = false;
};

bool is_complete_setup(const temp_package& package)
{
    return package.exists(L"setup\\python\\python.exe") && package.exists(L"setup\\tools\\setup.py") &&
           package.exists(L"setup\\runtime\\src\\game_info.h");
}

// A removal while the folder held (setup\\ or one inside it) is a process's
// current folder. while_held looks at what that removal left; the next one,
// once the folder is let go, takes the rest.
template <typename Check>
void remove_while_a_folder_is_held(temp_package& package, const wchar_t* held, Check while_held)
{
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.add_many_files(L"setup\\runtime\\deep", 3, 5);
    package.write(L"setup\\runtime\\free.txt", "free");
    package.write(L"game\\save.dat", "save");
    {
        current_folder holder(package.path(held));
        ASSERT_TRUE(holder.held);
        delete_setup();
        EXPECT_FALSE(package.exists(L"setup\\runtime\\free.txt"));
        EXPECT_FALSE(package.exists(L"setup.removing\\runtime\\free.txt"));
        while_held();
    }
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
}

TEST_F(InstalledPackage, TheSetupFolderHeldStaysACompleteSetup)
{
    // A command prompt opened there: neither Windows nor Wine renames it.
    remove_while_a_folder_is_held(package, L"setup", [this] {
        EXPECT_TRUE(is_complete_setup(package)) << "a setup that could not go stays complete";
    });
}

TEST_F(InstalledPackage, AFolderHeldInsideLeavesItsRemainsInSetupRemovingUnderWine)
{
    remove_while_a_folder_is_held(package, L"setup\\runtime\\deep", [this] {
        if (!under_wine())
            return;  // Windows refuses the rename: OnWindows below
        EXPECT_FALSE(package.exists(L"setup"));
        EXPECT_TRUE(package.exists(L"setup.removing\\runtime\\deep"));
    });
}

TEST_F(OnWindows, AFolderHeldInsideLeavesACompleteSetup)
{
    remove_while_a_folder_is_held(package, L"setup\\runtime\\deep", [this] {
        EXPECT_TRUE(is_complete_setup(package)) << "a setup that could not go stays complete";
    });
}

TEST_F(InstalledPackage, AFileNamedLikeTheSetupFolderIsNotIt)
{
    for (const wchar_t* name : {L"Setup", L"setup", L"SETUP"}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        package.write(name, "a file of the player's");
        delete_setup();
        EXPECT_EQ(package.read(name), "a file of the player's");
        EXPECT_FALSE(package.exists(L"setup.removing"));
        DeleteFileW(package.path(name).c_str());
    }
}

TEST_F(InstalledPackage, SetupRemovingIsAFolderInAnySpellingNeverAFile)
{
    for (const wchar_t* name : {L"setup.removing", L"Setup.Removing", L"SETUP.REMOVING"}) {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        const std::wstring folder(name);
        package.write(folder + L"\\runtime\\left.c", "int left;\n");
        finish_interrupted_removal();
        EXPECT_FALSE(package.exists(folder)) << "the remains stay";

        package.write(folder, "a file of the player's");
        finish_interrupted_removal();
        package.add_python();
        package.add_script("print hello\n");
        delete_setup();  // its name taken by the file: the setup folder goes where it is
        EXPECT_EQ(package.read(folder), "a file of the player's");
        EXPECT_FALSE(package.exists(L"setup"));
        DeleteFileW(package.path(folder).c_str());
    }
}

TEST_F(InstalledPackage, ASetupRemovingThatIsALinkLeavesItsTarget)
{
    outside_place outside;
    ASSERT_TRUE(make_unix_link(outside.folder.root(), package.path(L"setup.removing")));
    ASSERT_TRUE(package.exists(L"setup.removing\\shared\\runtime.dll"));
    finish_interrupted_removal();
    outside.expect_untouched();
    EXPECT_TRUE(outside.folder.exists(L"Kestrune Zorizu.exe"));

    // Its name taken, the setup folder is removed where it is.
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.write(L"setup\\runtime\\more.txt", "more");
    delete_setup();
    outside.expect_untouched();
    EXPECT_TRUE(outside.folder.exists(L"Kestrune Zorizu.exe"));
    EXPECT_FALSE(package.exists(L"setup"));
}

}  // namespace

// --- where the rename is refused: the key files' pass --------------------------

namespace {

// A setup.removing left before, with a file held without delete sharing: it
// cannot go, and the setup folder's rename finds its name taken.
class RenameRefused : public InstalledPackage {
protected:
    void SetUp() override
    {
        InstalledPackage::SetUp();
        package.write(L"setup.removing\\held.txt", "held");
        held = CreateFileW(package.path(L"setup.removing\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(held);
        put_back_system_calls();
    }
    HANDLE held = INVALID_HANDLE_VALUE;
};

TEST_F(RenameRefused, TheKeyFilesGoLastInAnySpelling)
{
    struct spelling {
        const wchar_t* python;
        const wchar_t* script;
        const wchar_t* header;
    } const spellings[] = {
        {L"setup\\Python\\python.exe", L"setup\\tools\\setup.py", L"setup\\runtime\\src\\game_info.h"},
        {L"setup\\PYTHON\\Python.EXE", L"setup\\Tools\\SETUP.py", L"setup\\Runtime\\SRC\\Game_Info.h"},
    };
    g_system_calls.set_file_information.current = recording_set_information;
    posix_offered = false;
    for (const spelling& s : spellings) {
        SCOPED_TRACE(testing::Message() << std::string(s.python, s.python + wcslen(s.python)));
        information_calls.clear();
        package.write(s.python, "interpreter");
        package.write(s.script, "script");
        package.write(s.header, "#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.write(L"setup\\runtime\\more.txt", "more");
        delete_setup();
        EXPECT_FALSE(package.exists(L"setup")) << "nothing stays for good";
        EXPECT_TRUE(package.exists(L"setup.removing\\held.txt"));

        std::vector<std::wstring> files;  // the names of the files marked, in order
        for (const information_call& call : information_calls)
            if (call.form == FileDispositionInfo && call.entry.find(L'.', call.entry.rfind(L'\\')) != std::wstring::npos)
                files.push_back(call.entry.substr(call.entry.rfind(L'\\') + 1));
        std::string order;
        for (const std::wstring& file : files)
            order += std::string(file.begin(), file.end()) + " ";
        ASSERT_GE(files.size(), 3u) << order;
        const wchar_t* const last[] = {L"python.exe", L"setup.py", L"game_info.h"};
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(CompareStringOrdinal(files[files.size() - 3 + i].c_str(), -1, last[i], -1, TRUE), CSTR_EQUAL)
                << "marked in this order: " << order
                << "; the interpreter, the script and the version header go last, in this order";
    }
}

TEST_F(RenameRefused, AKeyFileHeldWithoutDeleteSharingKeepsTheSetupComplete)
{
    // Any one of the three held by another program that does not share
    // deletion: none of them goes, the setup stays recognised, and the first
    // removal after that program has let go takes it whole.
    for (const wchar_t* key : {L"setup\\python\\python.exe", L"setup\\tools\\setup.py",
                               L"setup\\runtime\\src\\game_info.h"}) {
        SCOPED_TRACE(testing::Message() << std::string(key, key + wcslen(key)));
        package.add_python();
        package.add_script("print hello\n");
        package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.write(L"setup\\runtime\\more.txt", "more");
        HANDLE holder = CreateFileW(package.path(key).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        delete_setup();
        EXPECT_TRUE(is_complete_setup(package)) << "a key file went while another stayed";
        EXPECT_FALSE(package.exists(L"setup\\runtime\\more.txt"));
        CloseHandle(holder);
        delete_setup();
        EXPECT_FALSE(package.exists(L"setup"));
        EXPECT_TRUE(package.exists(L"setup.removing\\held.txt")) << "not this removal's";
    }
}

// Whether this system tells where a handle to the entry at path leads.
bool real_path_readable(const std::wstring& path)
{
    HANDLE entry = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    std::vector<wchar_t> real(32768);
    DWORD length = GetFinalPathNameByHandleW(entry, real.data(), static_cast<DWORD>(real.size()), 0);
    CloseHandle(entry);
    return length > 0 && length < real.size();
}

TEST_F(RenameRefused, AnEntryWhoseRealPathCannotBeReadKeepsTheSetupComplete)
{
    // Wine 8 cannot tell where a handle leads beyond about 265 units: such an
    // entry is not known to be a link, so it stays for a later try, and the
    // key files with it. Where the system can tell, it all goes.
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    std::wstring folder = L"\\\\?\\" + package.path(L"setup\\runtime");
    while (folder.size() < 400) {
        folder += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::wstring far_file = folder + L"\\far.txt";
    HANDLE file = CreateFileW(far_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const bool readable = real_path_readable(folder) && real_path_readable(far_file);
    delete_setup();
    if (readable) {
        EXPECT_FALSE(package.exists(L"setup")) << "this system tells where the deep entries lead";
    } else {
        EXPECT_NE(GetFileAttributesW(far_file.c_str()), INVALID_FILE_ATTRIBUTES) << "the entry stays";
        EXPECT_TRUE(is_complete_setup(package)) << "the key files went while something stayed";
    }
    EXPECT_TRUE(package.exists(L"setup.removing\\held.txt"));
}

TEST_F(RenameRefused, AKeyFilesFolderThatIsALinkStopsThePass)
{
    outside_place outside;
    outside.folder.write(L"python\\python.exe", "interpreter");
    package.add_script("print hello\n");
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"python"), package.path(L"setup\\python")));
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.write(L"setup\\runtime\\more.txt", "more");
    delete_setup();
    outside.expect_untouched();
    EXPECT_EQ(outside.folder.read(L"python\\python.exe"), "interpreter");
    EXPECT_FALSE(package.exists(L"setup\\runtime\\more.txt"));
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py")) << "the pass stops at the link";
}

}  // namespace

// --- deep trees --------------------------------------------------------------

namespace {

// Makes depth nested folders d\d\...\d in setup\, a file in the deepest; long
// paths in the \\?\ form.
void make_deep_tree(const temp_package& package, int depth)
{
    std::wstring folder = L"\\\\?\\" + package.path(L"setup");
    CreateDirectoryW(folder.c_str(), nullptr);
    for (int i = 0; i < depth; ++i) {
        folder += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << i;
    }
    HANDLE file = CreateFileW((folder + L"\\deep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

TEST_F(InstalledPackage, ADeepTreeIsRemovedWhole)
{
    // Each level holds a listing on the stack: a deep tree must fit there.
    // Wine tells where a handle leads only for paths of up to MAX_PATH units,
    // so the tree goes as deep as that allows (about 90 levels here), short
    // of the removal's own limit of 127.
    const size_t around = (L"\\\\?\\" + package.path(L"setup.removing\\deep.txt")).size();
    ASSERT_LT(around + 2 * 20, size_t(MAX_PATH));
    const int depth = std::min<int>(126, static_cast<int>((MAX_PATH - 1 - around) / 2));
    SCOPED_TRACE(testing::Message() << depth << " levels");
    package.add_python();
    package.add_script("print hello\n");
    make_deep_tree(package, depth);
    delete_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
}

}  // namespace
