// The setup child under Wine, started in-process by start_setup: what the
// child receives, and what the reader makes of what it writes. The stand-in
// interpreter runs the scenario written as setup\tools\setup.py.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/install_layout.h"
#include "common/messages.h"
#include "common/process_start.h"
#include "random_bytes.h"
#include "setup/reader.h"
#include "setup/setup_child.h"
#include "setup/setup_state.h"
#include "setup/window_post.h"
#include "support/driver.h"
#include "support/failing_starts.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/replaced_call.h"
#include "support/setup_session.h"

namespace {

constexpr unsigned EXIT_TIMEOUT_MS = 30000;

std::wstring wide(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size())));
    return out;
}

std::string utf8(const std::wstring& text)
{
    std::string out(text.size() * 4, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size()), nullptr, nullptr));
    return out;
}

// What the stand-in's "record" command wrote: key=value lines; handle lines
// gathered apart.
struct child_record {
    std::map<std::string, std::string> values;
    std::vector<std::string> handles;  // "VALUE TYPE [PATH]"
};

// Waits up to timeout_ms for the record file.
child_record read_record(const temp_package& package, const std::wstring& relative, unsigned timeout_ms = 10000)
{
    DWORD start = GetTickCount();
    while (!package.exists(relative) && GetTickCount() - start < timeout_ms)
        Sleep(20);
    child_record record;
    std::istringstream lines(package.read(relative));
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        if (key == "handle")
            record.handles.push_back(line.substr(equals + 1));
        else
            record.values[key] = line.substr(equals + 1);
    }
    return record;
}

uint64_t fnv1a(const std::string& bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 0x100000001b3ull;
    return hash;
}

class SetupChild : public testing::Test {
protected:
    // Runs the scenario to its end; false when the exit was not reported in time.
    bool run(const std::string& scenario, const wchar_t* iso = nullptr)
    {
        package.add_script(scenario);
        if (!start_setup(iso))
            return false;
        return session.wait_for_exit(EXIT_TIMEOUT_MS);
    }

    SetupChild() { package.add_python(); }

    temp_package package{L"Jörg ✓ 日本 child"};
    setup_session session{package};
};

struct command_case {
    const char* name;
    const wchar_t* iso;  // relative to the package, or null
};

class CommandLine : public SetupChild, public testing::WithParamInterface<command_case> {};

TEST_P(CommandLine, IsExactAndTheFolderIsTheRoot)
{
    std::wstring iso = GetParam().iso ? package.path(GetParam().iso) : L"";
    ASSERT_TRUE(run("record game\\record.txt\n", GetParam().iso ? iso.c_str() : nullptr));
    child_record record = read_record(package, L"game\\record.txt");
    std::wstring expected = L"\"" + std::wstring(g_python) + L"\" -I -u -X utf8 \"" + g_script + L"\" --game \"" +
                            g_game + L"\"";
    if (GetParam().iso)
        expected += L" --iso \"" + iso + L"\"";
    EXPECT_EQ(wide(record.values["command_line"]), expected);
    EXPECT_EQ(wide(record.values["folder"]), std::wstring(g_root));
    EXPECT_EQ(session.exit_code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine,
                         testing::Values(command_case{"with_image", L"place_game_iso_here\\Jörg ✓ 日本 disc.iso"},
                                         command_case{"without_image", nullptr}),
                         [](const testing::TestParamInfo<command_case>& info) { return std::string(info.param.name); });

TEST_F(SetupChild, RunsHiddenInAJobWithNulInputAndOnePipe)
{
    SetEnvironmentVariableW(L"KZ_ENVIRONMENT_MARK", L"Jörg ✓");
    ASSERT_TRUE(run("record game\\record.txt\n"));
    SetEnvironmentVariableW(L"KZ_ENVIRONMENT_MARK", nullptr);
    child_record record = read_record(package, L"game\\record.txt");
    EXPECT_EQ(record.values["stdin_type"], "char");
    EXPECT_EQ(record.values["stdin_read"], "0 bytes");
    EXPECT_EQ(record.values["stdout_type"], "pipe");
    EXPECT_EQ(record.values["stderr_is_stdout"], "yes");
    EXPECT_EQ(record.values["in_job"], "yes");
    EXPECT_EQ(record.values["console_window"], "no");
    EXPECT_EQ(record.values["priority"], "0x4000");  // BELOW_NORMAL_PRIORITY_CLASS
    EXPECT_EQ(wide(record.values["environment_mark"]), L"Jörg ✓");
}

TEST_F(SetupChild, InheritsThePipeAndNulAndNothingElse)
{
    // A handle of the launcher's that is inheritable (a library's, say): the
    // child gets only what it is given.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE stray = CreateFileW(package.path(L"stray.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(stray, INVALID_HANDLE_VALUE);
    bool ran = run("record game\\record.txt\n");
    CloseHandle(stray);
    ASSERT_TRUE(ran);
    child_record record = read_record(package, L"game\\record.txt");
    const std::string& in = record.values["stdin_handle"];
    const std::string& out = record.values["stdout_handle"];
    // The read end would be a second pipe; the log a disk file named
    // setup.log. (Other char handles are the child's own console's.)
    std::vector<std::string> pipes;
    for (const std::string& handle : record.handles) {
        EXPECT_EQ(handle.find("setup.log"), std::string::npos) << handle;
        EXPECT_EQ(handle.find("stray.txt"), std::string::npos) << handle;
        if (handle.find(" pipe") != std::string::npos)
            pipes.push_back(handle);
    }
    EXPECT_EQ(pipes, std::vector<std::string>{out + " pipe"});
    EXPECT_NE(std::find(record.handles.begin(), record.handles.end(), in + " char"), record.handles.end())
        << "every handle: " << testing::PrintToString(record.handles);
}

TEST_F(SetupChild, LogHoldsEveryByteOfBothStreams)
{
    const size_t count = 6 << 20;
    ASSERT_TRUE(run("print start\nrandom 6291456 7\nhex 0d 00 ff 0a\neprint to stderr\nprint end\n"));
    std::string expected(count, '\0');
    uint64_t state = 7;
    random_bytes(state, reinterpret_cast<unsigned char*>(expected.data()), count);
    expected = "start\n" + expected + std::string("\r\0\xff\n", 4) + "to stderr\nend\n";
    std::string log = package.read(L"game\\setup.log");
    EXPECT_EQ(log.size(), expected.size());
    EXPECT_EQ(fnv1a(log), fnv1a(expected));
    EXPECT_EQ(session.exit_code, 0u);
}

TEST_F(SetupChild, ProgressAndErrorsArriveInOrder)
{
    ASSERT_TRUE(run("print @progress 10 Extracting files\n"
                    "print @error first\n"
                    "print ordinary output\n"
                    "eprint @progress -5 Undo\n"
                    "print @progress 99999999999 Big\n"
                    "print @error-image Not a supported disc image\n"
                    "hex 40 70 72 6f 67 72 65 73 73 20 34 32 0d 0a\n"
                    "print @error last\n"
                    "print @progress 7 Jörg ✓ 日本\n"));
    std::vector<std::pair<WPARAM, std::wstring>> got;
    for (const progress_update& update : session.progress) {
        EXPECT_TRUE(update.has_text);
        got.emplace_back(update.value, update.text);
    }
    EXPECT_EQ(got, (std::vector<std::pair<WPARAM, std::wstring>>{{10, L"Extracting files"},
                                                                 {static_cast<WPARAM>(INT_PTR{-5}), L"Undo"},
                                                                 {2147483647, L"Big"},
                                                                 {42, L""},
                                                                 {7, L"Jörg ✓ 日本"}}));
    EXPECT_STREQ(g_error, L"last");
    EXPECT_TRUE(g_image_error);  // a later plain error does not clear it
    EXPECT_FALSE(session.progress_after_exit);
}

struct exit_case {
    const char* name;
    const char* scenario;
    DWORD code;
};

class ExitCode : public SetupChild, public testing::WithParamInterface<exit_case> {};

TEST_P(ExitCode, IsTheChilds)
{
    ASSERT_TRUE(run(GetParam().scenario));
    EXPECT_EQ(session.exit_code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitCode,
                         testing::Values(exit_case{"success", "print done\n", 0},
                                         exit_case{"failure", "print @error no\nexit 3\n", 3},
                                         exit_case{"crash", "print going\ncrash\n", EXCEPTION_ACCESS_VIOLATION}),
                         [](const testing::TestParamInfo<exit_case>& info) { return std::string(info.param.name); });

// A process the setup started and left running ("keep": it holds the pipe,
// "drop": it does not) ends with the setup: the exit is reported without
// waiting for it, and what it wrote before is read.
class LeftRunning : public SetupChild, public testing::WithParamInterface<const char*> {};

TEST_P(LeftRunning, EndsWithTheSetupAndTheExitIsReported)
{
    const std::string mode = GetParam();
    package.write(L"setup\\tools\\late.py", "print @progress 50 grandchild\nrecord game\\late.txt\nsleep 60000\n");
    ASSERT_TRUE(run("spawn " + mode + " setup\\tools\\late.py\nwaitfor game\\late.txt\nprint @progress 1 child\n"))
        << "the exit waited for what the setup left running";
    EXPECT_EQ(session.exit_code, 0u);
    child_record record = read_record(package, L"game\\late.txt");
    ASSERT_FALSE(record.values["pid"].empty());
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(record.values["pid"]));
    if (grandchild) {
        EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << "it outlived the setup";
        CloseHandle(grandchild);
    } else {
        // Ended and gone before the test could open it: no process has that id.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    std::vector<std::wstring> texts;
    for (const progress_update& update : session.progress)
        texts.push_back(update.text);
    const std::vector<std::wstring> expected =
        mode == "keep" ? std::vector<std::wstring>{L"grandchild", L"child"} : std::vector<std::wstring>{L"child"};
    EXPECT_EQ(texts, expected);
}

INSTANTIATE_TEST_SUITE_P(Pipe, LeftRunning, testing::Values("keep", "drop"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The end of the setup waits for its job's last process through the job's
// completion port. The wait is replaced with a counting one, so a test sees
// whether the end waited on a job at all.
std::atomic<unsigned> port_waits;

BOOL WINAPI counted_port_wait(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped, DWORD timeout)
{
    ++port_waits;
    return standard_call_of(g_system_calls.wait_for_job_port)(port, bytes, key, overlapped, timeout);
}

// Counts the port waits for its lifetime.
class port_wait_count {
public:
    port_wait_count() { port_waits = 0; }
    unsigned count() const { return port_waits; }

private:
    replaced_call<decltype(&GetQueuedCompletionStatus)> counted_{g_system_calls.wait_for_job_port, counted_port_wait};
};

// With a job, the report of the end waits until the job has no process left:
// what the setup left running is gone by then, not just ending.
TEST_F(SetupChild, TheEndIsReportedOnceTheJobIsEmpty)
{
    port_wait_count waits;
    package.write(L"setup\\tools\\late.py", "record game\\late.txt\nsleep 60000\n");
    ASSERT_TRUE(run("spawn drop setup\\tools\\late.py\nwaitfor game\\late.txt\n"));
    EXPECT_GE(waits.count(), 1u) << "the end did not wait for the job";
    child_record record = read_record(package, L"game\\late.txt");
    ASSERT_FALSE(record.values["pid"].empty());
    HANDLE left = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(record.values["pid"]));
    if (left) {
        EXPECT_EQ(WaitForSingleObject(left, 0), WAIT_OBJECT_0) << "still running when the end was reported";
        CloseHandle(left);
    }
}

// Many game clients and CI systems start programs inside a job. Such a
// launcher, with no job for the setup, must report the setup's end at once and
// wait for no job: the only one there is the launcher's own.
TEST_F(SetupChild, DISABLED_InsideAJobWithoutOneForTheSetup)
{
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &in_job));
    ASSERT_TRUE(in_job) << "the driver did not start this program inside a job";
    port_wait_count waits;
    replace_call(g_system_calls.create_job, [](LPSECURITY_ATTRIBUTES, LPCWSTR) -> HANDLE {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    });
    package.add_script("print @progress 1 done\n");
    ASSERT_TRUE(start_setup(nullptr));
    ASSERT_EQ(g_job, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_proc, EXIT_TIMEOUT_MS), WAIT_OBJECT_0);
    const DWORD ended = GetTickCount();
    ASSERT_TRUE(session.wait_for_exit(EXIT_TIMEOUT_MS));
    const DWORD waited = GetTickCount() - ended;
    note_wait("the setup's end, not its job's", waited, 2500);
    EXPECT_EQ(session.exit_code, 0u);
    EXPECT_EQ(waits.count(), 0u) << "the end of the setup waited on a job";
    // A wait for the launcher's own job lasts its whole bound, 5 s; the report
    // itself takes milliseconds. Half the bound tells them apart even on a
    // loaded machine.
    EXPECT_LT(waited, 2500u) << "the end of the setup waited for the launcher's own job";
}

TEST(OwnJob, SetupEndIsNotHeldUpByTheLaunchersJob)
{
    wchar_t self[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    ASSERT_GT(length, 0u);
    // This program again, counted: inside a job of the driver's own.
    child_process inner(self,
                        quoted_command(self, L"--gtest_filter=SetupChild.DISABLED_InsideAJobWithoutOneForTheSetup "
                                             L"--gtest_also_run_disabled_tests"),
                        L"", true);
    ASSERT_TRUE(inner.started());
    std::optional<DWORD> code = inner.wait(2 * EXIT_TIMEOUT_MS);
    ASSERT_TRUE(code.has_value()) << "the inner test did not end";
    EXPECT_EQ(*code, 0u) << "the inner test failed: its output is above";
}

// The reader is the attempt's only thread: it alone reports the end and
// ends what the setup left running without the pipe.
TEST_F(SetupChild, TheReaderAloneReportsAndEndsWhatIsLeft)
{
    static std::atomic<unsigned> threads;
    threads = 0;
    replace_call(g_system_calls.create_thread, [](LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                              LPVOID parameter, DWORD flags, LPDWORD id) -> HANDLE {
        if (++threads == 2) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return CreateThread(security, stack, start, parameter, flags, id);
    });
    package.write(L"setup\\tools\\late.py", "record game\\late.txt\nsleep 60000\n");
    ASSERT_TRUE(run("spawn drop setup\\tools\\late.py\nwaitfor game\\late.txt\nprint @progress 1 child\n"));
    EXPECT_EQ(threads.load(), 1u);
    EXPECT_EQ(session.exit_code, 0u);
    child_record record = read_record(package, L"game\\late.txt");
    ASSERT_FALSE(record.values["pid"].empty());
    HANDLE left = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(record.values["pid"]));
    if (left) {
        EXPECT_EQ(WaitForSingleObject(left, 5000), WAIT_OBJECT_0) << "it outlived the setup";
        CloseHandle(left);
    }
}

// A write of no bytes, by the setup or anything holding its output, ends a
// read with nothing on Windows: that is not the end of the output, which
// comes only when the last writer has gone. Wine passes such a write over,
// so the read that follows the first line is also made to end so.
struct empty_read_case {
    const char* name;
    bool read_ends_empty;
};

class EmptyRead : public SetupChild, public testing::WithParamInterface<empty_read_case> {};

std::atomic<int> reads;

BOOL WINAPI second_read_ends_empty(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    if (++reads != 2)
        return ReadFile(file, buffer, size, got, overlapped);
    overlapped->Internal = 0;  // done (STATUS_SUCCESS), with no bytes
    overlapped->InternalHigh = 0;
    SetEvent(overlapped->hEvent);
    return TRUE;
}

TEST_P(EmptyRead, IsNotTheEndOfTheOutput)
{
    reads = 0;
    std::optional<replaced_call<decltype(&ReadFile)>> empty;
    if (GetParam().read_ends_empty)
        empty.emplace(g_system_calls.read_file, second_read_ends_empty);
    ASSERT_TRUE(run("print @progress 1 before\nsleep 300\nempty\nsleep 300\nprint @progress 2 after\nsleep 300\n"
                    "print @error last\n"));
    if (GetParam().read_ends_empty)
        EXPECT_GE(reads.load(), 3) << "the reader stopped at the read of no bytes";
    ASSERT_EQ(session.progress.size(), 2u);
    EXPECT_EQ(session.progress[1].text, L"after");
    EXPECT_EQ(package.read(L"game\\setup.log"), "@progress 1 before\n@progress 2 after\n@error last\n");
    EXPECT_STREQ(g_error, L"last");
    EXPECT_EQ(session.exit_code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRead,
                         testing::Values(empty_read_case{"written_by_the_setup", false},
                                         empty_read_case{"read_ends_with_no_bytes", true}),
                         [](const testing::TestParamInfo<empty_read_case>& info) { return std::string(info.param.name); });

TEST_F(SetupChild, FailedPostsAreRetriedUntilTheyGoThrough)
{
    // A full queue on Windows: two of every three posts fail.
    static std::atomic<unsigned> calls;
    static std::atomic<unsigned> refused;
    calls = 0;
    refused = 0;
    setup_session::forward_post = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> BOOL {
        if (++calls % 3 != 0) {
            ++refused;
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        return PostMessageW(window, message, wparam, lparam);
    };
    std::string scenario;
    const int lines = 100;
    for (int i = 0; i < lines; ++i)
        scenario += "print @progress " + std::to_string(i) + " step " + std::to_string(i) + "\n";
    ASSERT_TRUE(run(scenario + "exit 3\n"));
    ASSERT_EQ(session.progress.size(), static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        EXPECT_EQ(session.progress[i].value, static_cast<WPARAM>(i));
        EXPECT_EQ(session.progress[i].text, L"step " + std::to_wstring(i));
    }
    EXPECT_EQ(session.exit_code, 3u);
    EXPECT_EQ(refused.load(), 2u * (lines + 1));  // every post, the exit report included
}

// The pipe's name as the system gives it: "\\" and the name after \\.\pipe\.
std::wstring pipe_name(HANDLE pipe)
{
    alignas(FILE_NAME_INFO) char space[sizeof(FILE_NAME_INFO) + 512 * sizeof(wchar_t)] = {};
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(space);
    if (!GetFileInformationByHandleEx(pipe, FileNameInfo, info, sizeof space - sizeof(wchar_t)))
        return L"(no name: error " + std::to_wstring(GetLastError()) + L")";
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// Whether the pipe's access list has one entry, for this process's user alone.
testing::AssertionResult open_to_this_user_alone(HANDLE pipe)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor);
    if (error != ERROR_SUCCESS)
        return testing::AssertionFailure() << "GetSecurityInfo: error " << error;
    HANDLE token = nullptr;
    alignas(void*) char user_space[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    GetTokenInformation(token, TokenUser, user_space, sizeof user_space, &size);
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(user_space)->User.Sid;
    testing::AssertionResult result = testing::AssertionSuccess();
    ACCESS_ALLOWED_ACE* entry = nullptr;
    if (!dacl)
        result = testing::AssertionFailure() << "no access list: open to everyone";
    else if (dacl->AceCount != 1)
        result = testing::AssertionFailure() << dacl->AceCount << " entries in the access list";
    else if (!GetAce(dacl, 0, reinterpret_cast<void**>(&entry)) || entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
             !EqualSid(reinterpret_cast<PSID>(&entry->SidStart), user))
        result = testing::AssertionFailure() << "the entry is not this user's";
    LocalFree(descriptor);
    return result;
}

// Another user could otherwise make the pipe first, or open it: its name
// has 128 random bits, and only this user may open it.
TEST(OutputPipe, IsThisUsersAloneUnderANameNobodyGuesses)
{
    const std::wstring prefix = L"\\KestruneZorizuSetup.";
    std::wstring names[2];
    for (std::wstring& name : names) {
        temp_package package{L"Jörg ✓ 日本 pipe"};
        package.add_python();
        package.add_script("print @progress 1 x\n");
        setup_session session{package};
        ASSERT_TRUE(start_setup(nullptr));
        name = pipe_name(g_output);
        EXPECT_TRUE(open_to_this_user_alone(g_output));
        ASSERT_TRUE(session.wait_for_exit(EXIT_TIMEOUT_MS));
        EXPECT_EQ(session.exit_code, 0u);
        ASSERT_EQ(name.size(), prefix.size() + 32) << utf8(name);
        EXPECT_EQ(name.substr(0, prefix.size()), prefix) << utf8(name);
        EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", prefix.size()), std::wstring::npos) << utf8(name);
    }
    EXPECT_NE(names[0], names[1]);
}

// The error code that CreateProcessW itself gives for that interpreter.
DWORD start_error(const std::wstring& exe)
{
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &info)) {
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return 0;
    }
    return GetLastError();
}

// Everything the attempt had made is closed by the time the failed start returns.
void expect_attempt_closed()
{
    EXPECT_EQ(g_job, nullptr);
    EXPECT_EQ(g_job_port, nullptr);
    EXPECT_EQ(g_proc, nullptr);
    EXPECT_EQ(g_output, nullptr);
    EXPECT_EQ(g_output_read, nullptr);
    EXPECT_EQ(g_stop, nullptr);
    EXPECT_EQ(g_reader, nullptr);
}

std::wstring start_failure_text(DWORD error)
{
    return L"The setup could not be started (error " + std::to_wstring(error) +
           L"). The setup folder may be incomplete: download the package again.";
}

struct interpreter_case {
    const char* name;
    std::string bytes;
    bool present;
};

class UnusableInterpreter : public testing::TestWithParam<interpreter_case> {};

TEST_P(UnusableInterpreter, GivesTheStartFailureNoticeOwnedByTheWindow)
{
    temp_package package{L"Jörg ✓ 日本 broken"};
    if (GetParam().present)
        package.write(L"setup\\python\\python.exe", GetParam().bytes);
    package.add_script("print never\n");
    setup_session session{package};
    DWORD expected = start_error(g_python);
    ASSERT_NE(expected, 0u);

    notice_answerer answerer(IDOK);
    EXPECT_FALSE(start_setup(nullptr));
    const seen_notice& seen = answerer.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, L"Kestrune Zorizu");
    EXPECT_EQ(seen.text, start_failure_text(expected)) << utf8(seen.text);
    EXPECT_EQ(seen.owner, session.window());
    EXPECT_TRUE(IsWindow(session.window())) << "the window is its caller's to close";
    EXPECT_FALSE(g_running);
    expect_attempt_closed();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableInterpreter,
                         testing::Values(interpreter_case{"not_a_program", "print('this is text')\n", true},
                                         interpreter_case{"empty_file", "", true},
                                         interpreter_case{"missing", "", false}),
                         [](const testing::TestParamInfo<interpreter_case>& info) { return std::string(info.param.name); });

TEST_F(SetupChild, StartsAgainWhenItsStartUpWasLost)
{
    failing_starts lose(ERROR_INTERNAL_ERROR, 1);  // Wine now and then loses a start
    bool ran = false;
    {
        notice_answerer answerer(IDOK);  // a start that failed would show a notice
        ran = run("record game\\record.txt\nprint @progress 5 going\n");
        EXPECT_FALSE(answerer.seen().found) << "the start failure notice showed";
    }
    ASSERT_TRUE(ran);
    EXPECT_EQ(lose.calls(), 2);
    child_record record = read_record(package, L"game\\record.txt");
    EXPECT_EQ(record.values["in_job"], "yes");
    EXPECT_EQ(session.exit_code, 0u);
    EXPECT_NE(package.read(L"game\\setup.log").find("@progress 5 going\n"), std::string::npos);
}

TEST_F(SetupChild, AStartUpLostEveryTimeGivesTheStartFailureNotice)
{
    package.add_script("print never\n");
    // Each way of starting is tried as often: in the job from the start, then
    // without the job list.
    failing_starts lose(ERROR_INTERNAL_ERROR, 2 * PROCESS_START_TRIES);
    notice_answerer answerer(IDOK);
    EXPECT_FALSE(start_setup(nullptr));
    const seen_notice& seen = answerer.seen();
    EXPECT_EQ(lose.calls(), 2 * PROCESS_START_TRIES);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, start_failure_text(ERROR_INTERNAL_ERROR)) << utf8(seen.text);
    EXPECT_TRUE(IsWindow(session.window())) << "the window is its caller's to close";
    EXPECT_FALSE(g_running);
    expect_attempt_closed();
}

// The setup process of the last start through the seam, and a handle of
// the test's own to it: its end is seen even when the launcher's handle is
// gone and its id taken by another process.
std::atomic<DWORD> started_pid;
std::atomic<HANDLE> started_process;

BOOL WINAPI recording_create_process(LPCWSTR exe, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                                     LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                                     LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    BOOL started = CreateProcessW(exe, line, process_security, thread_security, inherit, flags, environment, folder,
                                  startup, info);
    if (started) {
        started_pid = info->dwProcessId;
        HANDLE own = nullptr;
        DuplicateHandle(GetCurrentProcess(), info->hProcess, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0);
        started_process = own;
    }
    return started;
}

TEST_F(SetupChild, ReaderThreadThatCannotStartEndsTheChildBeforeItRuns)
{
    package.add_script("record game\\record.txt\nsleep 60000\n");
    started_pid = 0;
    started_process = nullptr;
    replaced_call recording(g_system_calls.create_process, recording_create_process);
    replace_call(g_system_calls.create_thread, [](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                              LPDWORD) -> HANDLE {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    });
    bool started = true;
    seen_notice seen;
    {
        notice_answerer answerer(IDOK);
        started = start_setup(nullptr);
        seen = answerer.seen();
    }
    EXPECT_FALSE(started);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.text, start_failure_text(ERROR_NOT_ENOUGH_MEMORY)) << utf8(seen.text);
    EXPECT_TRUE(IsWindow(session.window())) << "the window is its caller's to close";
    EXPECT_FALSE(g_running);
    expect_attempt_closed();
    ASSERT_NE(started_pid.load(), 0u);
    HANDLE child = started_process;
    ASSERT_NE(child, nullptr);
    // Whatever it did is done once it has ended: its record, written by
    // itself, can come no later.
    const DWORD ended = WaitForSingleObject(child, 5000);
    CloseHandle(child);
    ASSERT_EQ(ended, WAIT_OBJECT_0) << "the child outlived the failed start";
    EXPECT_FALSE(package.exists(L"game\\record.txt")) << "the child ran";
}

// The child is in its job from its first instruction: through the job list
// at its start where the system takes it; where the list cannot be made, or
// the start refuses it, put there while suspended. Either way nothing it
// starts escapes the job.
enum job_way { JOB_LIST, LIST_REFUSED_BY_ATTRIBUTE, LIST_REFUSED_BY_START };

struct job_way_case {
    const char* name;
    job_way way;
};

class JobWay : public SetupChild, public testing::WithParamInterface<job_way_case> {};

std::atomic<unsigned> assignments;

TEST_P(JobWay, TheChildAndWhatItStartsAreInTheJob)
{
    assignments = 0;
    replace_call(g_system_calls.assign_to_job, [](HANDLE job, HANDLE process) -> BOOL {
        ++assignments;
        return AssignProcessToJobObject(job, process);
    });
    std::optional<job_list_refused_by_start> refusing;
    if (GetParam().way == LIST_REFUSED_BY_ATTRIBUTE)
        replace_call(g_system_calls.update_attribute, update_attribute_without_job_list);
    if (GetParam().way == LIST_REFUSED_BY_START)
        refusing.emplace();
    package.write(L"setup\\tools\\late.py", "record game\\late.txt\n");
    bool ran = false;
    {
        notice_answerer answerer(IDOK);  // a start that failed would show a notice
        ran = run("record game\\record.txt\nspawn drop setup\\tools\\late.py\nwaitfor game\\late.txt\n");
        EXPECT_FALSE(answerer.seen().found) << utf8(answerer.seen().text);
    }
    ASSERT_TRUE(ran);
    EXPECT_EQ(read_record(package, L"game\\record.txt").values["in_job"], "yes");
    EXPECT_EQ(read_record(package, L"game\\late.txt").values["in_job"], "yes");
    EXPECT_EQ(assignments.load(), GetParam().way == JOB_LIST ? 0u : 1u);
    if (refusing)
        EXPECT_EQ(refusing->refused(), 1);
    EXPECT_EQ(session.exit_code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobWay,
                         testing::Values(job_way_case{"job_list", JOB_LIST},
                                         job_way_case{"suspended_then_assigned", LIST_REFUSED_BY_ATTRIBUTE},
                                         job_way_case{"refused_by_the_start_then_assigned", LIST_REFUSED_BY_START}),
                         [](const testing::TestParamInfo<job_way_case>& info) { return std::string(info.param.name); });

// The setup's tree is ended one way: its job where the job took it, the
// process itself where it did not, never both (Wine 10's server spins when
// a process and its job are ended at once while something lists process
// handles). Both the setup's own end, which ends what it left, and a stop.
std::atomic<unsigned> job_ends, process_ends;

BOOL WINAPI counted_job_end(HANDLE job, UINT code)
{
    ++job_ends;
    return standard_call_of(g_system_calls.end_job)(job, code);
}

BOOL WINAPI counted_process_end(HANDLE process, UINT code)
{
    ++process_ends;
    return standard_call_of(g_system_calls.end_process)(process, code);
}

BOOL WINAPI refused_assignment(HANDLE, HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

struct tree_end_case {
    const char* name;
    bool in_job;
    bool stopped;
};

class TreeEnd : public SetupChild, public testing::WithParamInterface<tree_end_case> {};

TEST_P(TreeEnd, EndsTheJobOrTheProcessNeverBoth)
{
    const tree_end_case& c = GetParam();
    job_ends = 0;
    process_ends = 0;
    replaced_call job_end(g_system_calls.end_job, counted_job_end);
    replaced_call process_end(g_system_calls.end_process, counted_process_end);
    if (!c.in_job) {
        replace_call(g_system_calls.update_attribute, update_attribute_without_job_list);
        replace_call(g_system_calls.assign_to_job, refused_assignment);
    }
    package.add_script(c.stopped ? "record game\\running.txt\nsleep 30000\n" : "print @progress 5 Copying\n");
    ASSERT_TRUE(start_setup(nullptr));
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(g_proc, g_job, &in_job));
    ASSERT_EQ(in_job != FALSE, c.in_job);
    if (c.stopped) {
        ASSERT_FALSE(read_record(package, L"game\\running.txt").values.empty()) << "the setup did not run";
        stop_setup();
    }
    ASSERT_TRUE(session.wait_for_exit(EXIT_TIMEOUT_MS));
    if (c.in_job) {
        EXPECT_GE(job_ends.load(), 1u) << "the job was not ended";
        EXPECT_EQ(process_ends.load(), 0u) << "the process was ended beside its job";
    } else {
        EXPECT_EQ(job_ends.load(), 0u) << "a job that never took the setup was ended";
        EXPECT_GE(process_ends.load(), 1u) << "the process was not ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, TreeEnd,
                         testing::Values(tree_end_case{"own_end_in_job", true, false},
                                         tree_end_case{"stop_in_job", true, true},
                                         tree_end_case{"own_end_outside", false, false},
                                         tree_end_case{"stop_outside", false, true}),
                         [](const testing::TestParamInfo<tree_end_case>& info) { return std::string(info.param.name); });

}  // namespace
