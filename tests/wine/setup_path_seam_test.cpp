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
#include "package/package.h"
#include "setup/setup_child.h"
#include "setup/setup_state.h"
#include "support/driver.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/package_open.h"
#include "support/replaced_call.h"
#include "support/setup_scenario.h"
#include "window/setup_window.h"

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

// Puts the system calls back, lets go of the package and ends whatever a
// failing test left running.
struct seams_restored {
    ~seams_restored()
    {
        let_go_of_package();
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

// The package claimed as a start claims it for a setup.
void claim_for_setup()
{
    open_package_anew();
    ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
    ASSERT_EQ(claim_setup(), PACKAGE_HELD);
}

std::string streaming_scenario()
{
    // The grandchild holds no pipe; the child streams for half a minute at most.
    std::string scenario = "record child.txt\nspawn drop grandchild.txt\nwaitfor grandchild.rec\nprint @progress 5 x\n";
    for (int i = 1; i <= 300; ++i)
        scenario += "random 65536 " + std::to_string(i) + "\nsleep 100\n";
    return scenario;
}

// This process made like a launcher's for a setup in it.
void prepare_process()
{
    // Wine's desktop process must not start inside the setup's job.
    GetDesktopWindow();
    // A launcher started from Explorer has no inheritable standard handles;
    // the test program's (from ctest) would leak into the child.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
}

TEST(BrokenMessageLoop, TearsTheAttemptDownCompletely)
{
    prepare_process();

    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, streaming_scenario());
    package.write(L"grandchild.txt", "record grandchild.rec\nsleep 60000\n");
    add_disc_data(package);
    std::wstring launcher = package.launcher();
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));

    seams_restored restore;
    claim_for_setup();
    running_package = &package;
    replace_call(g_system_calls.get_message, failing_after_progress);
    replace_call(g_system_calls.create_thread, recording_create_thread);
    int code = 0;
    seen_notice seen;
    int threads_before = 0, threads_after = 0;
    threads_before = thread_count();
    {
        notice_answerer answer(IDOK);
        code = run_setup_path(false, GetModuleHandleW(nullptr));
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

// Fails once the setup's end has been handled: the removal of the setup
// folder then runs on the cleanup thread.
bool exit_handled;
BOOL WINAPI failing_after_exit(LPMSG msg, HWND window, UINT first, UINT last)
{
    if (exit_handled)
        return -1;
    BOOL got = GetMessageW(msg, window, first, last);
    // The loop dispatches it before it asks again.
    exit_handled = got > 0 && msg->message == WM_SETUP_EXITED;
    return got;
}

TEST(BrokenMessageLoop, DuringTheRemovalLetsGoOfThePackageOnlyOnceTheRemovalIsDone)
{
    prepare_process();

    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, BUILD_GAME);
    add_disc_data(package);
    // Enough for the removal to last well beyond the loop's end.
    package.add_many_files(L"setup\\runtime\\many", 40, 100);
    std::wstring launcher = package.launcher();
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));

    seams_restored restore;
    claim_for_setup();
    exit_handled = false;
    replace_call(g_system_calls.get_message, failing_after_exit);
    const int threads_before = thread_count();
    int code = -1;
    seen_notice seen;
    {
        notice_answerer answer(IDOK);
        code = run_setup_path(false, GetModuleHandleW(nullptr));
        // What run_setup_path has left on return, before anything else runs.
        EXPECT_FALSE(package.exists(L"setup")) << "the removal still ran when the package was let go of";
        EXPECT_FALSE(package.exists(L"setup.removing")) << "the removal still ran when the package was let go of";
        seen = answer.seen();
    }
    ASSERT_TRUE(exit_handled) << "the setup's end never came";
    EXPECT_EQ(code, 0) << "a finished setup";
    EXPECT_FALSE(seen.found) << "a notice showed: " << std::string(seen.text.begin(), seen.text.end());
    EXPECT_EQ(g_win, nullptr);
    EXPECT_EQ(g_cleanup, nullptr);
    EXPECT_EQ(thread_count(), threads_before) << "a worker thread still runs";
    EXPECT_TRUE(package.exists(L"game\\Kestrune Zorizu.exe"));
}

// --- a stop keeps what the setup wrote before it -----------------------------------

// Lines the setup writes once it is let go on: more than the read that waits
// for them takes (its first write), less than the pipe holds, so the writes
// never wait for the reader.
std::string last_output()
{
    std::string lines;
    for (int i = 1; i <= 8; ++i) {
        const std::string text = "@progress " + std::to_string(10 + i) + " Copying part " + std::to_string(i);
        lines += text + std::string(4000 - text.size(), 'x') + "\n";  // as the stand-in's pad writes it
    }
    return lines + "@progress 50 The last words\n";
}

std::string last_output_scenario()
{
    std::string scenario = "print @progress 10 Waiting for the go\nwaitfor go.txt\n";
    for (int i = 1; i <= 8; ++i)
        scenario += "pad 4000 @progress " + std::to_string(10 + i) + " Copying part " + std::to_string(i) + "\n";
    return scenario + "print @progress 50 The last words\ntouch written.txt\nsleep 60000\n";
}

bool stop_given;

// The first read that waits: the setup is let go on, and writes the rest
// while this read waits for its first bytes; then the user stops it (Cancel,
// Yes) before the reader looks again. What came after the read's first bytes
// is in the pipe at the stop.
BOOL WINAPI stopping_read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    const BOOL done = ReadFile(file, buffer, size, got, overlapped);
    const DWORD error = GetLastError();
    if (!stop_given && !done && error == ERROR_IO_PENDING) {
        stop_given = true;
        CloseHandle(CreateFileW(running_package->path(L"go.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                nullptr));
        const DWORD start = GetTickCount();
        while (!running_package->exists(L"written.txt") && GetTickCount() - start < SETUP_WAIT_MS)
            Sleep(10);
        PostMessageW(g_win, WM_COMMAND, MAKEWPARAM(ID_CANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(g_setup_window.cancel));
        WaitForSingleObject(g_stop, SETUP_WAIT_MS);  // set by the confirmed stop
    }
    SetLastError(error);
    return done;
}

TEST(Stop, KeepsInTheLogEveryByteTheSetupWroteBeforeIt)
{
    prepare_process();

    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, last_output_scenario());
    add_disc_data(package);
    std::wstring launcher = package.launcher();
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));

    seams_restored restore;
    claim_for_setup();
    running_package = &package;
    stop_given = false;
    replace_call(g_system_calls.read_file, stopping_read);
    int code = 0;
    seen_notice seen;
    {
        notice_answerer answer(IDYES);
        code = run_setup_path(false, GetModuleHandleW(nullptr));
        seen = answer.seen();
    }
    EXPECT_EQ(code, 1);
    ASSERT_TRUE(stop_given) << "no read ever waited";
    ASSERT_TRUE(package.exists(L"written.txt")) << "the setup did not write its last output";
    EXPECT_TRUE(seen.found) << "no stop question";
    EXPECT_EQ(seen.text.substr(0, 16), L"Stop the setup?\n");
    EXPECT_TRUE(g_cancelled);
    const std::string log = package.read(L"game\\setup.log");
    const std::string expected = "@progress 10 Waiting for the go\n" + last_output();
    EXPECT_EQ(log.size(), expected.size());
    EXPECT_TRUE(log == expected) << "the log ends with: " << log.substr(log.size() > 80 ? log.size() - 80 : 0);
}

}  // namespace
