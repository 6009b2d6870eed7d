// The setup path in the test's own process, with message retrieval failing
// while the setup streams output: the attempt must be torn down completely,
// with nothing left running, open or set.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/install_layout.h"
#include "common/messages.h"
#include "launcher/setup_path.h"
#include "setup/setup_state.h"
#include "support/driver.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/replaced_call.h"
#include "support/setup_scenario.h"

namespace {

const temp_package* running_package;  // the package whose setup runs
bool progress_seen;
HANDLE child_process_handle;
HANDLE grandchild_process_handle;
bool both_running_at_failure;
HANDLE reader_thread;  // a copy of the first thread the setup path started: the reader

HANDLE open_recorded(const wchar_t* relative)
{
    auto record = read_child_record(*running_package, relative, 2000);
    if (!record.count("pid"))
        return nullptr;
    return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                       static_cast<DWORD>(std::strtoul(record["pid"].c_str(), nullptr, 10)));
}

bool running(HANDLE process)
{
    return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// Fails once the setup's progress has come through, the child then streaming.
BOOL WINAPI failing_after_progress(LPMSG msg, HWND window, UINT first, UINT last)
{
    if (progress_seen)
        return -1;
    BOOL got = GetMessageW(msg, window, first, last);
    if (got > 0 && msg->message == WM_SETUP_PROGRESS) {
        progress_seen = true;
        // Both have recorded themselves before the progress line.
        child_process_handle = open_recorded(L"child.txt");
        grandchild_process_handle = open_recorded(L"grandchild.rec");
        both_running_at_failure = running(child_process_handle) && running(grandchild_process_handle);
    }
    return got;
}

HANDLE WINAPI recording_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                      LPVOID parameter, DWORD flags, LPDWORD id)
{
    HANDLE thread = CreateThread(security, stack, start, parameter, flags, id);
    if (thread && !reader_thread)
        DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &reader_thread, SYNCHRONIZE, FALSE, 0);
    return thread;
}

int thread_count()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// Puts the system calls back and ends whatever a failing test left running.
struct seams_restored {
    ~seams_restored()
    {
        put_back_system_calls();
        for (HANDLE* process : {&child_process_handle, &grandchild_process_handle}) {
            if (running(*process)) {
                TerminateProcess(*process, 99);
                WaitForSingleObject(*process, 5000);
            }
            if (*process)
                CloseHandle(*process);
            *process = nullptr;
        }
        if (reader_thread)
            CloseHandle(reader_thread);
        reader_thread = nullptr;
        running_package = nullptr;
    }
};

std::string streaming_scenario()
{
    // The grandchild holds no pipe; the child streams for half a minute at most.
    std::string scenario = "record child.txt\nspawn drop grandchild.txt\nwaitfor grandchild.rec\nprint @progress 5 x\n";
    for (int i = 1; i <= 300; ++i)
        scenario += "random 65536 " + std::to_string(i) + "\nsleep 100\n";
    return scenario;
}

TEST(BrokenMessageLoop, TearsTheAttemptDownCompletely)
{
    // Wine's desktop process must not start inside the setup's job.
    GetDesktopWindow();
    // A launcher started from Explorer has no inheritable standard handles;
    // the test program's (from ctest) would leak into the child.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);

    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, streaming_scenario());
    package.write(L"grandchild.txt", "record grandchild.rec\nsleep 60000\n");
    add_disc_data(package);
    std::wstring launcher = package.launcher();
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));

    seams_restored restore;
    running_package = &package;
    g_system_calls.get_message.current = failing_after_progress;
    g_system_calls.create_thread.current = recording_create_thread;
    int code = 0;
    seen_notice seen;
    int threads_before = 0, threads_after = 0;
    threads_before = thread_count();
    {
        notice_answerer answer(IDOK);
        code = run_setup_path(false, GetModuleHandleW(nullptr), INVALID_HANDLE_VALUE, nullptr);
        seen = answer.seen();  // joins the answering thread
    }
    threads_after = thread_count();

    EXPECT_EQ(code, 1);
    ASSERT_TRUE(progress_seen) << "the setup's progress never came";
    EXPECT_TRUE(both_running_at_failure) << "the setup was not running when retrieval failed";

    EXPECT_TRUE(seen.found) << "no notice in time";
    if (seen.found) {
        EXPECT_EQ(seen.title, L"Kestrune Zorizu");
        EXPECT_EQ(seen.text,
                  L"The setup did not finish:\n\nit stopped unexpectedly.\n\nThe details are in game\\setup.log.");
        EXPECT_EQ(seen.owner, nullptr);
        EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    }

    EXPECT_EQ(WaitForSingleObject(child_process_handle, 2000), WAIT_OBJECT_0) << "the setup still runs";
    EXPECT_EQ(WaitForSingleObject(grandchild_process_handle, 2000), WAIT_OBJECT_0) << "its grandchild still runs";

    ASSERT_NE(reader_thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(reader_thread, 0), WAIT_OBJECT_0) << "the reader thread still runs";
    EXPECT_EQ(threads_after, threads_before);

    EXPECT_EQ(g_log, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_job, nullptr);
    EXPECT_EQ(g_proc, nullptr);
    EXPECT_EQ(g_reader, nullptr);
    EXPECT_EQ(g_win, nullptr);

    // Nobody holds the log any more: it opens with no sharing at all.
    HANDLE log = CreateFileW(package.path(L"game\\setup.log").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(log, INVALID_HANDLE_VALUE) << "the log is still open, error " << GetLastError();
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    EXPECT_NE(package.read(L"game\\setup.log").find("@progress 5 x\n"), std::string::npos);
}

}  // namespace
