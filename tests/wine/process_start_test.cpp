// Starting a process again when Wine lost it before its start-up was done
// (ERROR_INTERNAL_ERROR), and never for an error that stays.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/install_layout.h"
#include "common/process_start.h"
#include "startup/game_launch.h"
#include "support/failing_starts.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/replaced_call.h"

namespace {

// Checks which failed starts are repeated, and that entries of the system call table can be
// swapped and put back. The parameterised test runs once for each start_case and compares the
// result of start_process with the call count kept by failing_starts; the GameLaunch test takes
// the same failure through run_game. The SystemCallTable tests work on g_system_calls, which the
// whole test process shares, so they put the standard calls back before they end.
struct start_case {
    DWORD error;
    // Starts that fail with error before one may succeed: PROCESS_START_TRIES - 1 still leaves the
    // last try, PROCESS_START_TRIES uses up all of them.
    int failures;
    bool started;
    // Expected number of tries: one failure gives 2 with ERROR_INTERNAL_ERROR, but 1 with
    // ERROR_FILE_NOT_FOUND, which is not tried again.
    int calls;
};

class ProcessStart : public testing::TestWithParam<start_case> {};

TEST_P(ProcessStart, TriesAgainOnlyWhileTheStartUpWasLost)
{
    const start_case& c = GetParam();
    temp_package package;
    package.add_game();
    failing_starts fake(c.error, c.failures);

    std::wstring exe = package.path(L"game\\Kestrune Zorizu.exe");
    // Quoted because the path has a space; a named string, since CreateProcessW wants a command
    // line it may write to.
    std::wstring line = L"\"" + exe + L"\" probe";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    BOOL started = start_process(exe.c_str(), line.data(), FALSE, 0, package.path(L"game").c_str(), &startup, &info);
    // Read at once, before a later call can overwrite the thread's last error.
    DWORD error = GetLastError();

    EXPECT_EQ(started != FALSE, c.started);
    EXPECT_EQ(fake.calls(), c.calls);
    if (started) {
        EXPECT_EQ(package.wait_for_game_records(1, 10000).size(), 1u);
        WaitForSingleObject(info.hProcess, 10000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    } else {
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(package.game_records().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ProcessStart,
    testing::Values(start_case{ERROR_INTERNAL_ERROR, 0, true, 1},  // the usual start: one call
                    start_case{ERROR_INTERNAL_ERROR, 1, true, 2},
                    start_case{ERROR_INTERNAL_ERROR, PROCESS_START_TRIES - 1, true, PROCESS_START_TRIES},
                    start_case{ERROR_INTERNAL_ERROR, PROCESS_START_TRIES, false, PROCESS_START_TRIES},
                    start_case{ERROR_BAD_EXE_FORMAT, 1, false, 1}, start_case{ERROR_FILE_NOT_FOUND, 1, false, 1},
                    start_case{ERROR_ACCESS_DENIED, 1, false, 1}));

TEST(GameLaunch, StartsTheGameWhenItsFirstStartWasLost)
{
    temp_package package;
    package.add_game();
    std::wstring launcher = package.launcher();
    // run_game takes no arguments, so the layout is built from the launcher's path beforehand.
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));
    failing_starts fake(ERROR_INTERNAL_ERROR, 1);

    int code = 0;
    {
        notice_answerer answer(IDOK);  // a game that could not start shows a notice
        code = run_game();
        EXPECT_FALSE(answer.seen().found) << "the game launch showed a notice";
    }
    EXPECT_EQ(code, 0);
    // The lost start and the one that worked.
    EXPECT_EQ(fake.calls(), 2);
    auto records = package.wait_for_game_records(1, 10000);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].folder, package.path(L"game"));
}

}  // namespace

// --- the table of system calls, set by name ------------------------------------

namespace {

// Fails where CreateJobObjectW with two nulls would normally give an unnamed job, so a result
// shows which of the two ran.
HANDLE WINAPI refused_job(LPSECURITY_ATTRIBUTES, LPCWSTR)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

BOOL WINAPI refused_release(HANDLE)
{
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
}

TEST(SystemCallTable, AnEntryIsSetByItsNameAloneAndPutBack)
{
    // Lacks the final W: a near match must be refused and leave the entry as it was.
    ASSERT_FALSE(set_system_call("CreateJobObject", reinterpret_cast<any_system_call>(refused_job)))
        << "a name the table does not have";
    EXPECT_EQ(g_system_calls.create_job.current, g_system_calls.create_job.standard);

    ASSERT_TRUE(set_system_call("CreateJobObjectW", reinterpret_cast<any_system_call>(refused_job)));
    EXPECT_EQ(g_system_calls.create_job(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(g_system_calls.release_mutex.current, g_system_calls.release_mutex.standard) << "another entry changed";

    // A null function stands for the entry's standard call.
    ASSERT_TRUE(set_system_call("CreateJobObjectW", nullptr));
    HANDLE job = g_system_calls.create_job(nullptr, nullptr);
    EXPECT_NE(job, nullptr) << "the standard call is back";
    if (job)
        CloseHandle(job);
}

TEST(SystemCallTable, NoNameTwiceAndANullNamePutsEveryEntryBack)
{
    {
        replaced_call refused(g_system_calls.create_job, refused_job);
        replace_call(g_system_calls.release_mutex, refused_release);
        EXPECT_FALSE(g_system_calls.release_mutex(nullptr));
        // One call restores both entries, however they were set, while refused is still alive.
        put_back_system_calls();
        EXPECT_EQ(g_system_calls.create_job.current, g_system_calls.create_job.standard);
        EXPECT_EQ(g_system_calls.release_mutex.current, g_system_calls.release_mutex.standard);
    }
    // Reads the table as an array, which holds only while each member has the size and layout of
    // system_call_entry.
    const system_call_entry* entries = reinterpret_cast<const system_call_entry*>(&g_system_calls);
    const size_t count = sizeof g_system_calls / sizeof(system_call_entry);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(entries[i].name);
        // Starting at i + 1 compares each pair once and no entry with itself.
        for (size_t j = i + 1; j < count; ++j)
            EXPECT_STRNE(entries[i].name, entries[j].name);
        EXPECT_TRUE(set_system_call(entries[i].name, nullptr)) << "an entry that cannot be found by its name";
    }
}

}  // namespace
