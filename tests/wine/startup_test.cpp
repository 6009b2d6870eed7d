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
#include "package/package.h"
#include "package/package_lock_name.h"
#include "package/setup_removal.h"
#include "startup/version_files.h"
#include "support/notice_answer.h"
#include "support/outside_place.h"
#include "support/package.h"
#include "support/package_open.h"
#include "support/replaced_call.h"
#include "support/disposition_forms.h"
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

// The removal after a setup, as the cleanup thread runs it: under the
// package's lock, held by this test as a setup holds it.
void remove_after_a_setup()
{
    open_package_anew();
    const package_answer answer = take_package(REMOVAL_WAIT_MS);
    ASSERT_EQ(answer, PACKAGE_HELD) << "error " << GetLastError();
    delete_setup();
    let_go_of_package();
}

// A start's finishing of what a removal left, with nobody holding the lock.
void finish_what_a_removal_left()
{
    open_package_anew();
    remove_remains();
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

TEST_F(InstalledPackage, StampsAreReadSharingDeletion)
{
    // Each file held as a removal holds what it is about to delete: an open
    // that does not share deletion is refused beside it, as on Windows a
    // rename or a deletion is refused beside such an open. So a start that
    // reads a stamp never holds up another start's removal.
    package.set_installed_version("2.1.0\r\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"2.1.0\"\n");
    for (const wchar_t* file : {L"game\\port_version.txt", L"setup\\runtime\\src\\game_info.h"}) {
        SCOPED_TRACE(testing::Message() << std::string(file, file + wcslen(file)));
        HANDLE held = CreateFileW(package.path(file).c_str(), GENERIC_READ | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        char installed[VERSION_STAMP_SIZE];
        char setup[VERSION_STAMP_SIZE];
        installed_version(installed);
        setup_version(setup);
        CloseHandle(held);
        EXPECT_STREQ(installed, "2.1.0");
        EXPECT_STREQ(setup, "2.1.0");
    }
}

TEST_F(InstalledPackage, RemovalTakesTheWholeSetupFolderAndNothingElse)
{
    package.add_python();
    package.add_script("print hello\n");
    package.write(L"setup\\runtime\\deep\\er\\file.bin", "data");
    package.make_read_only(L"setup\\runtime\\deep\\er\\file.bin");
    package.write(L"game\\save.dat", "save");
    remove_after_a_setup();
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
    remove_after_a_setup();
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

    remove_after_a_setup();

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

    remove_after_a_setup();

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
    remove_after_a_setup();
    // Windows refuses to rename a folder with an open file inside: it stays in
    // setup\\ (OnWindows below). Wine renames it: the file stays in setup.removing\\.
    EXPECT_NE(package.exists(L"setup\\runtime\\held.txt"), package.exists(L"setup.removing\\runtime\\held.txt"));
    if (under_wine())
        EXPECT_TRUE(package.exists(L"setup.removing\\runtime\\held.txt"));
    EXPECT_FALSE(package.exists(L"setup\\runtime\\free.txt"));
    EXPECT_FALSE(package.exists(L"setup.removing\\runtime\\free.txt"));
    EXPECT_FALSE(package.exists(L"setup.removing\\tools"));
    CloseHandle(held);
    remove_after_a_setup();  // the next try takes the rest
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
        remove_after_a_setup();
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

// A stand-in for NtSetInformationFile that records the rename among the
// other requests, with the folder its new name is relative to.
HANDLE rename_root;
std::wstring rename_name;

LONG WINAPI recording_rename(HANDLE entry, nt_io_status* io, void* data, ULONG size, ULONG form)
{
    if (form == 10) {  // FileRenameInformation
        const FILE_RENAME_INFO* rename = static_cast<const FILE_RENAME_INFO*>(data);
        information_calls.push_back({FileRenameInfo, final_path(entry)});
        rename_root = rename->RootDirectory;
        rename_name.assign(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    }
    return nt_set_information_file(entry, io, data, size, form);
}

// Whether the handle is the package folder itself, by identity: its path may
// have changed since.
bool is_folder(HANDLE handle, const std::wstring& folder)
{
    HANDLE opened = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    FILE_ID_INFO a = {}, b = {};
    const bool same = handle && GetFileInformationByHandleEx(handle, FileIdInfo, &a, sizeof a) &&
                      GetFileInformationByHandleEx(opened, FileIdInfo, &b, sizeof b) &&
                      a.VolumeSerialNumber == b.VolumeSerialNumber &&
                      memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0;
    CloseHandle(opened);
    return same;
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
        rename_root = nullptr;
        replace_call(g_system_calls.set_file_information, recording_set_information);
        replace_call(g_system_calls.set_information_file, recording_rename);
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
    remove_after_a_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
    EXPECT_EQ(calls_of(POSIX_DISPOSITION_INFO), 1u) << "a refusal is remembered for the rest of the removal";
    EXPECT_EQ(calls_of(FileDispositionInfo), ENTRIES);
    EXPECT_EQ(calls_of(FileBasicInfo), read_only) << "read-only entries are made writable first";
    ASSERT_FALSE(information_calls.empty());
    EXPECT_EQ(information_calls.front().form, FileRenameInfo) << "the folder goes aside whole first";
    EXPECT_EQ(rename_name, L"setup.removing") << "a name of the folder the rename is relative to, not a path";
    EXPECT_TRUE(is_folder(rename_root, package.root())) << "the new name is relative to the package folder";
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
    remove_after_a_setup();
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
    remove_after_a_setup();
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
    finish_what_a_removal_left();
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_EQ(package.read(L"game\\save.dat"), "save");
}

// Another removal of the same tree at once, run whole at the n-th mark of
// this one (while that entry's handle is still open): what it takes
// meanwhile, or holds pending deletion, is no fault of this one.
int other_at;
int marks;
bool other_running;
HANDLE other_package;

BOOL WINAPI removing_meanwhile(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS form, LPVOID data, DWORD size)
{
    const BOOL done = SetFileInformationByHandle(entry, form, data, size);
    const bool mark = form == FileDispositionInfo || form == POSIX_DISPOSITION_INFO;
    if (done && mark && !other_running && ++marks == other_at) {
        other_running = true;
        remove_remains_in(other_package);
        other_running = false;
    }
    return done;
}

TEST_F(InstalledPackage, TwoRemovalsOfOneTreeAtOnceTakeItAll)
{
    for (int at : {1, 7, 30, 52}) {
        SCOPED_TRACE(testing::Message() << "the other removal at mark " << at);
        package.add_many_files(L"setup.removing\\runtime", 5, 10);
        package.write(L"setup.removing\\tools\\setup.py", "script");
        package.make_read_only(L"setup.removing\\runtime\\002\\003.bin");
        package.write(L"game\\save.dat", "save");
        other_package = CreateFileW(package.root().c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(other_package, INVALID_HANDLE_VALUE);
        other_at = at;
        marks = 0;
        {
            replaced_call meanwhile(g_system_calls.set_file_information, removing_meanwhile);
            finish_what_a_removal_left();
        }
        CloseHandle(other_package);
        EXPECT_GE(marks, at) << "the other removal never ran";
        EXPECT_FALSE(package.exists(L"setup.removing"));
        EXPECT_EQ(package.read(L"game\\save.dat"), "save");
        EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
    }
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

    finish_what_a_removal_left();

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
        remove_after_a_setup();
        EXPECT_FALSE(package.exists(L"setup\\runtime\\free.txt"));
        EXPECT_FALSE(package.exists(L"setup.removing\\runtime\\free.txt"));
        while_held();
    }
    remove_after_a_setup();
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
        remove_after_a_setup();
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
        finish_what_a_removal_left();
        EXPECT_FALSE(package.exists(folder)) << "the remains stay";

        package.write(folder, "a file of the player's");
        finish_what_a_removal_left();
        package.add_python();
        package.add_script("print hello\n");
        remove_after_a_setup();  // its name taken by the file: the setup folder goes where it is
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
    finish_what_a_removal_left();
    outside.expect_untouched();
    EXPECT_TRUE(outside.folder.exists(L"Kestrune Zorizu.exe"));

    // Its name taken, the setup folder is removed where it is.
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.write(L"setup\\runtime\\more.txt", "more");
    remove_after_a_setup();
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
    replace_call(g_system_calls.set_file_information, recording_set_information);
    posix_offered = false;
    for (const spelling& s : spellings) {
        SCOPED_TRACE(testing::Message() << std::string(s.python, s.python + wcslen(s.python)));
        information_calls.clear();
        package.write(s.python, "interpreter");
        package.write(s.script, "script");
        package.write(s.header, "#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.write(L"setup\\runtime\\more.txt", "more");
        remove_after_a_setup();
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
        remove_after_a_setup();
        EXPECT_TRUE(is_complete_setup(package)) << "a key file went while another stayed";
        EXPECT_FALSE(package.exists(L"setup\\runtime\\more.txt"));
        CloseHandle(holder);
        remove_after_a_setup();
        EXPECT_FALSE(package.exists(L"setup"));
        EXPECT_TRUE(package.exists(L"setup.removing\\held.txt")) << "not this removal's";
    }
}

// Refuses to mark the setup script for deletion, in either form; every other
// request goes through.
BOOL WINAPI refusing_the_scripts_mark(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS form, LPVOID data, DWORD size)
{
    const bool marking = (form == FileDispositionInfo && static_cast<const FILE_DISPOSITION_INFO*>(data)->DeleteFile) ||
                         (form == POSIX_DISPOSITION_INFO && *static_cast<const DWORD*>(data) != 0);
    const std::wstring path = final_path(entry);
    const wchar_t script[] = L"\\setup.py";
    const int units = static_cast<int>(wcslen(script));
    if (marking && path.size() >= static_cast<size_t>(units) &&
        CompareStringOrdinal(path.c_str() + path.size() - units, units, script, units, TRUE) == CSTR_EQUAL) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return SetFileInformationByHandle(entry, form, data, size);
}

TEST_F(RenameRefused, AKeyFileWhoseMarkIsRefusedTakesBackTheMarksMadeBeforeIt)
{
    // The interpreter is marked before the script: with the script's mark
    // refused, the interpreter's is taken back and the setup stays complete.
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    {
        replaced_call refused(g_system_calls.set_file_information, refusing_the_scripts_mark);
        remove_after_a_setup();
    }
    EXPECT_TRUE(is_complete_setup(package)) << "a key file went while another stayed";
    remove_after_a_setup();
    EXPECT_FALSE(package.exists(L"setup"));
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

TEST_F(InstalledPackage, ASetupFolderWhosePathsPass260UnitsIsRemoved)
{
    // Wine 8 cannot tell where a handle leads beyond about 265 units through
    // GetFinalPathNameByHandleW: the removal must not need that to take such
    // a folder, set aside, removed where it is, or left by a cut removal.
    enum where_from { SET_ASIDE, RENAME_REFUSED, REMAINS };
    for (where_from from : {SET_ASIDE, RENAME_REFUSED, REMAINS}) {
        SCOPED_TRACE(testing::Message() << "case " << from);
        const std::wstring top = from == REMAINS ? L"setup.removing" : L"setup";
        if (from != REMAINS) {
            package.add_python();
            package.add_script("print hello\n");
            package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
        }
        package.make_folder(top);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (from == RENAME_REFUSED) {
            held = package.hold(L"setup.removing\\held.txt");
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        std::wstring folder = L"\\\\?\\" + package.path(top + L"\\runtime");
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int level = 0; level < 40; ++level) {
            folder += L"\\level" + std::to_wstring(100 + level);
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << level;
        }
        ASSERT_GT(folder.size(), 300u);
        const std::wstring far_file = folder + L"\\far.txt";
        HANDLE file = CreateFileW(far_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        SCOPED_TRACE(real_path_readable(far_file) ? "GetFinalPathNameByHandleW names the deep file"
                                                  : "GetFinalPathNameByHandleW cannot name the deep file");
        if (from == REMAINS)
            finish_what_a_removal_left();
        else
            remove_after_a_setup();
        EXPECT_EQ(GetFileAttributesW(far_file.c_str()), INVALID_FILE_ATTRIBUTES) << "the deep file stays";
        EXPECT_FALSE(package.exists(L"setup")) << "the setup folder stays";
        EXPECT_EQ(package.exists(L"setup.removing"), from == RENAME_REFUSED);
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            finish_what_a_removal_left();
        }
        EXPECT_FALSE(package.exists(L"setup.removing"));
        EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
    }
}

TEST_F(RenameRefused, AKeyFilesFolderThatIsALinkStopsThePass)
{
    outside_place outside;
    outside.folder.write(L"python\\python.exe", "interpreter");
    package.add_script("print hello\n");
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"python"), package.path(L"setup\\python")));
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.write(L"setup\\runtime\\more.txt", "more");
    remove_after_a_setup();
    outside.expect_untouched();
    EXPECT_EQ(outside.folder.read(L"python\\python.exe"), "interpreter");
    EXPECT_FALSE(package.exists(L"setup\\runtime\\more.txt"));
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py")) << "the pass stops at the link";
}

}  // namespace

// --- second names: what another name leads to keeps its attributes ------------

namespace {

TEST_F(InstalledPackage, AReadOnlyFileOutsideWithASecondNameInsideStaysReadOnly)
{
    // A player's read-only file outside, with a second name (a hard link) in
    // the setup folder: the attributes belong to the file, so the removal may
    // take that name, but never write them.
    enum where_from { SET_ASIDE, RENAME_REFUSED, REMAINS };
    for (where_from from : {SET_ASIDE, RENAME_REFUSED, REMAINS}) {
        SCOPED_TRACE(testing::Message() << "case " << from);
        temp_package outside(L"outside second name");
        outside.write(L"kept.txt", "the player's");
        outside.make_read_only(L"kept.txt");
        const std::wstring top = from == REMAINS ? L"setup.removing" : L"setup";
        if (from != REMAINS) {
            package.add_python();
            package.add_script("print hello\n");
            package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
        }
        package.write(top + L"\\runtime\\own.txt", "own");
        package.make_read_only(top + L"\\runtime\\own.txt");
        ASSERT_TRUE(CreateHardLinkW(package.path(top + L"\\runtime\\second.txt").c_str(),
                                    outside.path(L"kept.txt").c_str(), nullptr));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (from == RENAME_REFUSED) {
            held = package.hold(L"setup.removing\\held.txt");
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        if (from == REMAINS)
            finish_what_a_removal_left();
        else
            remove_after_a_setup();
        EXPECT_NE(GetFileAttributesW(outside.path(L"kept.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
            << "the file outside was made writable";
        EXPECT_EQ(outside.read(L"kept.txt"), "the player's");
        // Where the system deletes a read-only name without writing the
        // attribute, the second name goes; elsewhere it stays.
        const std::wstring second = std::wstring(from == RENAME_REFUSED ? L"setup" : L"setup.removing") +
                                    L"\\runtime\\second.txt";
        EXPECT_EQ(package.exists(second), !posix_deletion_taken(package));
        EXPECT_FALSE(package.exists(L"setup.removing\\runtime\\own.txt")) << "the package's own read-only file stays";
        EXPECT_FALSE(package.exists(L"setup\\runtime\\own.txt")) << "the package's own read-only file stays";
        if (from == RENAME_REFUSED && package.exists(L"setup\\runtime\\second.txt"))
            EXPECT_TRUE(is_complete_setup(package)) << "a key file went while the second name stays";
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // What stayed is the player's to remove: the next case starts anew.
        for (const wchar_t* name : {L"setup\\runtime\\second.txt", L"setup.removing\\runtime\\second.txt"}) {
            SetFileAttributesW(package.path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(package.path(name).c_str());
        }
        finish_what_a_removal_left();
        remove_after_a_setup();
        ASSERT_FALSE(package.exists(L"setup"));
        ASSERT_FALSE(package.exists(L"setup.removing"));
    }
}

// The package folder swapped for a link to a folder outside between the
// removal's start and its rename, as another program can do meanwhile.
std::wstring swapped_root;
std::wstring swapped_to;

LONG WINAPI swapping_rename(HANDLE entry, nt_io_status* io, void* data, ULONG size, ULONG form)
{
    if (form == 10 && !swapped_root.empty()) {  // FileRenameInformation
        const FILE_RENAME_INFO* rename = static_cast<const FILE_RENAME_INFO*>(data);
        rename_root = rename->RootDirectory;
        rename_name.assign(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
        EXPECT_TRUE(MoveFileW(swapped_root.c_str(), (swapped_root + L".moved").c_str()));
        EXPECT_TRUE(make_unix_link(swapped_to, swapped_root));
    }
    return nt_set_information_file(entry, io, data, size, form);
}

TEST_F(InstalledPackage, ThePackageFolderSwappedBeforeTheRenameKeepsTheSetupInIt)
{
    outside_place outside;
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.write(L"setup\\runtime\\more.txt", "more");
    swapped_root = package.root();
    swapped_to = outside.folder.root();
    rename_root = nullptr;
    rename_name.clear();
    {
        replaced_call swapping(g_system_calls.set_information_file, swapping_rename);
        remove_after_a_setup();
    }
    const std::wstring moved = swapped_root + L".moved";
    swapped_root.clear();
    EXPECT_EQ(rename_name, L"setup.removing") << "a name of the folder the rename is relative to, not a path";
    EXPECT_TRUE(is_folder(rename_root, moved)) << "the new name is relative to the package folder";
    const bool swapped = remove_unix_link(package.root());
    EXPECT_TRUE(swapped);
    // Put back, whatever the removal did: the package is the test's to remove.
    ASSERT_TRUE(MoveFileW(moved.c_str(), package.root().c_str()));
    outside.expect_untouched();
    EXPECT_FALSE(outside.folder.exists(L"setup.removing")) << "the setup folder moved out of the package";
    EXPECT_FALSE(outside.folder.exists(L"setup"));
    EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
}

}  // namespace

// --- a link that stays where the folder is removed in place -------------------

namespace {

TEST_F(RenameRefused, ALinkThatStaysKeepsTheSetupComplete)
{
    // Under Wine a unix link is reached only as what it leads to, so it stays:
    // the folder cannot go whole, and the key files stay with it.
    outside_place outside;
    package.add_python();
    package.add_script("print hello\n");
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.write(L"setup\\runtime\\more.txt", "more");
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"single.txt"), package.path(L"setup\\runtime\\single.txt")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup\\shared")));
    remove_after_a_setup();
    outside.expect_untouched();
    EXPECT_FALSE(package.exists(L"setup\\runtime\\more.txt"));
    EXPECT_TRUE(is_complete_setup(package)) << "a key file went while a link stays";
}

}  // namespace

// --- a volume whose drive letter the system cannot name -------------------------

namespace {

// ImDisk and OSFMount RAM disks, letters made with DefineDosDevice alone and
// Dokan drives: there GetFinalPathNameByHandleW refuses the drive-letter form
// (VOLUME_NAME_DOS) with one of these errors, and gives the device's name.
DWORD letter_refusal;

DWORD WINAPI final_path_without_letters(HANDLE file, LPWSTR path, DWORD units, DWORD flags)
{
    if ((flags & (VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE)) == VOLUME_NAME_DOS) {
        SetLastError(letter_refusal);
        return 0;
    }
    return standard_call_of(g_system_calls.read_final_path)(file, path, units, flags);
}

// Runs what with the drive-letter form refused with error.
template <typename F>
void without_letters(DWORD error, F what)
{
    letter_refusal = error;
    replaced_call without(g_system_calls.read_final_path, final_path_without_letters);
    what();
}

TEST_F(InstalledPackage, RemovalNeedsNoDriveLetterName)
{
    struct letter_case {
        DWORD error;
        bool rename_refused;  // setup.removing taken by a held file: removed where it is
    } const cases[] = {
        {ERROR_INVALID_FUNCTION, false},
        {ERROR_PATH_NOT_FOUND, false},
        {ERROR_INVALID_FUNCTION, true},
        {ERROR_PATH_NOT_FOUND, true},
    };
    for (const letter_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "error " << c.error << (c.rename_refused ? ", rename refused" : ""));
        package.add_python();
        package.add_script("print hello\n");
        package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.add_many_files(L"setup\\runtime\\many", 3, 4);
        package.make_read_only(L"setup\\runtime\\many\\001\\001.bin");
        package.write(L"game\\save.dat", "save");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.rename_refused) {
            held = package.hold(L"setup.removing\\held.txt");
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        without_letters(c.error, [] { remove_after_a_setup(); });
        EXPECT_FALSE(package.exists(L"setup")) << "the setup folder stays";
        EXPECT_EQ(package.exists(L"setup.removing"), c.rename_refused);
        EXPECT_EQ(package.read(L"game\\save.dat"), "save");
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
    }
}

TEST_F(InstalledPackage, RemovalWithoutDriveLetterNamesLeavesWhatLinksLeadTo)
{
    outside_place outside;
    package.add_python();
    package.add_script("print hello\n");
    package.write(L"setup\\runtime\\src\\own.c", "int own;\n");
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup\\shared_runtime")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"single.txt"), package.path(L"setup\\single_link.txt")));
    without_letters(ERROR_INVALID_FUNCTION, [] { remove_after_a_setup(); });
    outside.expect_untouched();
    for (const wchar_t* own : {L"setup\\python", L"setup\\tools", L"setup\\runtime", L"setup.removing\\runtime"})
        EXPECT_FALSE(package.exists(own)) << std::string(own, own + wcslen(own));
}

}  // namespace

// --- the lock's name where the file system gives no 128-bit file ID ----------

namespace {

bool file_id_refused;

// FileIdInfo refused, as older file systems and drivers refuse it; or given
// with a high half of its own, as ReFS's IDs have.
BOOL WINAPI changed_file_id(HANDLE file, FILE_INFO_BY_HANDLE_CLASS form, LPVOID data, DWORD size)
{
    if (form == FileIdInfo && file_id_refused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!standard_call_of(g_system_calls.read_folder_identity)(file, form, data, size))
        return FALSE;
    if (form == FileIdInfo)
        static_cast<FILE_ID_INFO*>(data)->FileId.Identifier[15] = 0xA5;
    return TRUE;
}

bool mutex_exists(const std::wstring& name)
{
    HANDLE found = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (found)
        CloseHandle(found);
    return found != nullptr;
}

TEST_F(InstalledPackage, TheLockIsNamedByTheWholeFileIdOrTheIndexWhereTheIdIsRefused)
{
    HANDLE folder = CreateFileW(package.root().c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    FILE_ID_INFO id = {};
    BY_HANDLE_FILE_INFORMATION index = {};
    ASSERT_TRUE(GetFileInformationByHandleEx(folder, FileIdInfo, &id, sizeof id));
    ASSERT_TRUE(GetFileInformationByHandle(folder, &index));
    CloseHandle(folder);
    wchar_t by_id[PACKAGE_LOCK_NAME_UNITS];
    id.FileId.Identifier[15] = 0xA5;
    package_lock_name(by_id, PACKAGE_LOCK_NAME_UNITS, PACKAGE_LOCK, id.VolumeSerialNumber, id.FileId.Identifier);
    unsigned char low_half[FILE_ID_BYTES] = {};
    const uint64_t file_index = (uint64_t(index.nFileIndexHigh) << 32) | index.nFileIndexLow;
    for (int i = 0; i < 8; ++i)
        low_half[i] = static_cast<unsigned char>(file_index >> (8 * i));
    wchar_t by_index[PACKAGE_LOCK_NAME_UNITS];
    package_lock_name(by_index, PACKAGE_LOCK_NAME_UNITS, PACKAGE_LOCK, index.dwVolumeSerialNumber, low_half);
    ASSERT_STRNE(by_id, by_index);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "FileIdInfo refused" : "FileIdInfo given");
        file_id_refused = refused;
        {
            replaced_call changed(g_system_calls.read_folder_identity, changed_file_id);
            open_package_anew();
            ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
        }
        EXPECT_EQ(mutex_exists(by_id), !refused);
        EXPECT_EQ(mutex_exists(by_index), refused);
        let_go_of_package();
        open_package_anew();  // the lock was closed when let go of
    }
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
    remove_after_a_setup();
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    EXPECT_TRUE(package.exists(L"Kestrune Zorizu.exe"));
}

}  // namespace
