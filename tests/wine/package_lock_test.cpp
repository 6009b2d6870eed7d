// The package's lock and setup mark and the setup lock, in the test's own
// process: a folder whose identity cannot be read, locks the system will not
// make, the order in which they are let go of, and who may use them.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "common/install_layout.h"
#include "package/package.h"
#include "package/package_lock_name.h"
#include "support/bounded_thread.h"
#include "support/package.h"
#include "support/package_open.h"
#include "support/replaced_call.h"
#include "support/unix_link.h"

namespace {

const wchar_t PACKAGE_NAME[] = L"Jörg ✓ 日本 lock";
const wchar_t SETUP_LOCK[] = L"Local\\KestruneZorizuSetup";
const unsigned THREAD_BOUND_MS = 10000;
// How long the other setup holds the setup lock unless told to go: longer
// than a start waits for another start's removal (a minute).
const unsigned OTHER_SETUP_MS = 90000;

// The layout of a launcher in that folder, and its package opened, as a start does.
void open_as_a_start(const std::wstring& folder)
{
    const std::wstring launcher = folder + L"\\Kestrune Zorizu.exe";
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));
    open_package_anew();
}

// Runs work on a thread of its own (mutexes are held per thread: the test's
// own thread would take again what it holds) and waits for it, bounded.
void on_another_thread(const std::function<void()>& work)
{
    bounded_thread thread(work);
    ASSERT_TRUE(thread.join_within(THREAD_BOUND_MS, "a look at a lock from another thread did not end"));
}

// Whether a mutex of that name exists, seen from another thread.
bool exists(const std::wstring& name)
{
    bool found = false;
    on_another_thread([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        found = mutex != nullptr;
        if (mutex)
            CloseHandle(mutex);
    });
    return found;
}

// Whether the mutex of that name exists and another thread cannot take it
// at once (one that can lets go again).
bool held(const std::wstring& name)
{
    bool taken = false, found = false;
    on_another_thread([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        found = mutex != nullptr;
        if (!mutex)
            return;
        const DWORD wait = WaitForSingleObject(mutex, 0);
        taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        if (taken)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    return found && !taken;
}

// The same, from the folder's path as the system gives it (links resolved),
// its case folded: the names of a start that cannot read the identity.
std::wstring path_name(const std::wstring& folder, package_name_kind kind)
{
    HANDLE handle = CreateFileW((folder + L"\\").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::vector<wchar_t> path(PATH_UNITS + 8);
    const DWORD units =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (!units || units >= path.size())
        return L"";
    CharUpperBuffW(path.data(), units);
    wchar_t name[PACKAGE_LOCK_NAME_UNITS];
    package_path_lock_name(name, PACKAGE_LOCK_NAME_UNITS, kind, path.data());
    return name;
}

// Another setup of the session, of another package: it holds the setup lock
// on a thread of its own until it goes.
class other_setup {
public:
    other_setup()
        : holding_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this] {
              HANDLE lock = CreateMutexW(nullptr, FALSE, SETUP_LOCK);
              if (lock && WaitForSingleObject(lock, 0) == WAIT_OBJECT_0) {
                  SetEvent(holding_);
                  WaitForSingleObject(done_, OTHER_SETUP_MS);
                  ReleaseMutex(lock);
              }
              if (lock)
                  CloseHandle(lock);
          })
    {
    }
    ~other_setup()
    {
        SetEvent(done_);
        thread_.join_within(THREAD_BOUND_MS, "the other setup's thread did not end");
        CloseHandle(holding_);
        CloseHandle(done_);
    }
    bool holding() const { return WaitForSingleObject(holding_, THREAD_BOUND_MS) == WAIT_OBJECT_0; }

private:
    HANDLE holding_;
    HANDLE done_;
    bounded_thread thread_;  // last: it starts at once and uses the events
};

// Whatever a test claimed and replaced goes back.
struct package_restored {
    ~package_restored()
    {
        let_go_of_package();
        put_back_system_calls();
    }
};

BOOL WINAPI no_identity(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL WINAPI no_index(HANDLE, LPBY_HANDLE_FILE_INFORMATION)
{
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

TEST(UnreadableIdentity, IsOnePackageOfItsOwnThatWaitsOnNoOtherSetup)
{
    // A file system that gives the package folder no identity: its lock and
    // mark are named by its path. A start of it does not wait on another
    // package's setup, a setup start is told that one runs, and the same
    // folder reached through a link is the same package.
    temp_package package(PACKAGE_NAME);
    temp_package elsewhere(L"elsewhere");
    const std::wstring link = elsewhere.path(L"the package");
    ASSERT_TRUE(make_unix_link(package.root(), link));
    const std::wstring lock = path_name(package.root(), PACKAGE_LOCK);
    const std::wstring mark = path_name(package.root(), PACKAGE_SETUP_MARK);
    ASSERT_FALSE(lock.empty());
    package_restored restore;
    replaced_call identity(g_system_calls.read_folder_identity, no_identity);
    replaced_call index(g_system_calls.read_folder_index, no_index);

    {
        other_setup other;
        ASSERT_TRUE(other.holding());
        open_as_a_start(package.root());
        EXPECT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD) << "the start waited on another package's setup";
        EXPECT_TRUE(exists(lock)) << "the lock is not named by the package's path";
        EXPECT_TRUE(held(lock)) << "the package's lock is not held";
        EXPECT_EQ(claim_setup(), PACKAGE_SETUP_RUNS) << "two setups at once in the session";
        EXPECT_FALSE(held(lock)) << "the refused setup still holds its package";
    }

    for (const std::wstring& reached_from : {package.root(), link}) {
        SCOPED_TRACE(reached_from == link ? "through a link" : "the folder itself");
        open_as_a_start(reached_from);
        ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
        ASSERT_EQ(claim_setup(), PACKAGE_HELD);
        EXPECT_TRUE(exists(mark)) << "the setup's mark is not named by the package's path";
        EXPECT_TRUE(held(lock));
        let_go_of_package();
        EXPECT_FALSE(exists(mark));
        EXPECT_FALSE(held(lock));
    }
}

// The names whose making fails, by how they begin.
const wchar_t* refused_names;

HANDLE WINAPI refusing_mutex(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags, DWORD access)
{
    if (name && wcsncmp(name, refused_names, wcslen(refused_names)) == 0) {
        // As when the name is another kind of object's.
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return CreateMutexExW(security, name, flags, access);
}

TEST(NoLock, ASetupIsToldWhichOneAndHoldsNothing)
{
    // The setup lock or the setup's mark cannot be made: the claim says
    // which, never that a setup runs, and lets go of everything it took.
    struct refused_case {
        const char* name;
        const wchar_t* names;
        package_answer answer;
    } const cases[] = {
        {"the setup lock", SETUP_LOCK, PACKAGE_NO_SETUP_LOCK},
        {"the setup's mark", L"Global\\KestruneZorizuPackageSetup-", PACKAGE_NO_LOCK},
    };
    temp_package package(PACKAGE_NAME);
    const std::wstring lock = package_name_of(package.root(), PACKAGE_LOCK);
    ASSERT_FALSE(lock.empty());
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        package_restored restore;
        refused_names = c.names;
        replaced_call refusing(g_system_calls.create_mutex, refusing_mutex);
        open_as_a_start(package.root());
        ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
        EXPECT_EQ(claim_setup(), c.answer);
        EXPECT_FALSE(held(lock)) << "the package is still held";
        EXPECT_FALSE(held(SETUP_LOCK)) << "the setup lock is still held";
        EXPECT_FALSE(exists(package_name_of(package.root(), PACKAGE_SETUP_MARK)));
    }
}

// What each release saw: whether the setup's mark was still there.
std::wstring watched_mark;
std::vector<bool> mark_at_release;

BOOL WINAPI watching_release(HANDLE mutex)
{
    HANDLE found = OpenMutexW(SYNCHRONIZE, FALSE, watched_mark.c_str());
    mark_at_release.push_back(found != nullptr);
    if (found)
        CloseHandle(found);
    return ReleaseMutex(mutex);
}

TEST(LetGoOfPackage, TheMarkGoesBeforeEitherLock)
{
    // A start that finds the package's lock free never finds the mark of a
    // setup that has ended: the mark is closed before the locks are let go of.
    temp_package package(PACKAGE_NAME);
    package_restored restore;
    open_as_a_start(package.root());
    ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
    ASSERT_EQ(claim_setup(), PACKAGE_HELD);
    watched_mark = package_name_of(package.root(), PACKAGE_SETUP_MARK);
    ASSERT_TRUE(exists(watched_mark));
    mark_at_release.clear();
    {
        replaced_call watching(g_system_calls.release_mutex, watching_release);
        let_go_of_package();
    }
    EXPECT_EQ(mark_at_release, std::vector<bool>({false, false})) << "the package's lock, then the setup lock";
    EXPECT_FALSE(held(package_name_of(package.root(), PACKAGE_LOCK)));
    EXPECT_FALSE(held(SETUP_LOCK));
}

TEST(PackageLock, IsTheMachinesAndEveryAccountMayWaitForItAndLetGo)
{
    // In Global\, so a start in another logon session meets it; its access
    // list lets every account wait for it and let go of it, and grants no
    // more: no account's start is locked out by the maker's default list.
    temp_package package(PACKAGE_NAME);
    package_restored restore;
    open_as_a_start(package.root());
    ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
    ASSERT_EQ(claim_setup(), PACKAGE_HELD);
    for (package_name_kind kind : {PACKAGE_LOCK, PACKAGE_SETUP_MARK}) {
        const std::wstring name = package_name_of(package.root(), kind);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        ASSERT_EQ(name.compare(0, 7, L"Global\\"), 0);
        HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, name.c_str());
        ASSERT_NE(mutex, nullptr) << GetLastError();
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                                  &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        CloseHandle(mutex);
        ASSERT_NE(list, nullptr) << "no access list: everyone may do anything";
        ASSERT_EQ(list->AceCount, 1);
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(list, 0, &entry));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Mask, static_cast<DWORD>(SYNCHRONIZE | MUTEX_MODIFY_STATE));
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
        EXPECT_TRUE(EqualSid(&allowed->SidStart, everyone));
        FreeSid(everyone);
        LocalFree(descriptor);
    }
}

}  // namespace
