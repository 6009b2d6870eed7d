// Ends a job of a child and a grandchild that holds the child's output pipe,
// round after round, in one of several ways, while another process lists the
// processes every 150 ms and holds a handle to each (as a task manager does).
// Prints one line per round: whether the tree ended and the Wine server still
// answered within the bound. Wine 10's server was seen in a busy loop at such
// a stop of the launcher's; then no call that needs the server returns, so a
// watchdog thread that needs none (Sleep and the performance counter are local
// under Wine) says so.
//
//   job_end_probe [--rounds N] [--end WAY] [--lister | --driver] [--deep] [--desktop-in-job]
//                 [--no-port] [--bound-ms MS]
//   --lister: a process of its own lists; --driver: the rounds run in a process
//   of their own inside a kill-on-close job of this one, and a thread of this
//   one lists (as the tests' driver around the launcher); --deep: the lister also
//   takes the threads and each process's modules; --desktop-in-job: Wine's desktop
//   process is first needed by the child, so it starts inside the job and ends with it.
//   job_end_probe --child | --grandchild | --list-processes SECONDS   (its own parts)
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// How long a part of the tree lives at most when nobody ends it: nothing the
// probe starts outlives a lost run by much.
constexpr DWORD PART_LIFETIME_MS = 120000;
constexpr DWORD LIST_INTERVAL_MS = 150;

enum class end_way {
    stop_flow,       // the launcher's stop: its reader thread in a synchronous read of the pipe, a
                     // watcher thread and the main thread each ending the tree, the read cancelled
                     // (CancelSynchronousIo) every 10 ms until the reader has left it, then the job waited for
    launcher,        // TerminateJobObject, then TerminateProcess of the child, then wait for the job
    job,             // TerminateJobObject alone, then wait for the job
    close_job,       // close the kill-on-close job while holding the child's handle
    each,            // TerminateProcess of each process of the job, grandchild first, then wait
    child_then_job,  // TerminateProcess of the child, wait for it, then close the job
    job_wait_all,    // TerminateJobObject, wait on a handle to each process, then close
    no_handles,      // process handles closed at the start; TerminateJobObject, wait for the job
};

struct way_name {
    const wchar_t* name;
    end_way way;
};
constexpr way_name WAYS[] = {
    {L"stop-flow", end_way::stop_flow},
    {L"launcher", end_way::launcher},         {L"job", end_way::job},
    {L"close-job", end_way::close_job},       {L"each", end_way::each},
    {L"child-then-job", end_way::child_then_job}, {L"job-wait-all", end_way::job_wait_all},
    {L"no-handles", end_way::no_handles},
};

std::wstring self_path()
{
    wchar_t path[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return path;
}

double now_ms()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart * 1000.0 / frequency.QuadPart;
}

void say(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fputs(line, stdout);
    std::fflush(stdout);
}

bool start(const std::wstring& arguments, HANDLE out, DWORD flags, PROCESS_INFORMATION* info)
{
    std::wstring line = L"\"" + self_path() + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    BOOL inherit = FALSE;
    if (out) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        inherit = TRUE;
    }
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags | CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, info);
}

void write_line(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

// The child: starts a grandchild on its own output and one without it, lets
// go of them, says so.
int run_child(bool desktop)
{
    // Wine starts its desktop process for the first process that needs it:
    // asked for here, it starts inside the job.
    if (desktop)
        GetDesktopWindow();
    PROCESS_INFORMATION info = {};
    if (!start(L"--grandchild", GetStdHandle(STD_OUTPUT_HANDLE), 0, &info))
        return 2;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (!start(L"--grandchild", nullptr, 0, &info))
        return 2;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    write_line("child\n");
    Sleep(PART_LIFETIME_MS);
    return 0;
}

int run_grandchild()
{
    write_line("grandchild\n");
    Sleep(PART_LIFETIME_MS);
    return 0;
}

// The lister: every 150 ms a process snapshot, a handle to each process,
// held until the next listing, as a task manager does.
// Deep: also the threads of the system and the modules of each process, as a
// process explorer shows them.
bool deep_listing = false;

int list_processes(DWORD seconds, const std::atomic<bool>& enough)
{
    std::vector<HANDLE> held;
    double until = now_ms() + seconds * 1000.0;
    while (now_ms() < until && !enough.load()) {
        std::vector<HANDLE> fresh;
        HANDLE snapshot =
            CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | (deep_listing ? TH32CS_SNAPTHREAD : 0), 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry = {};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
                HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE |
                                                 (deep_listing ? PROCESS_QUERY_INFORMATION | PROCESS_VM_READ : 0),
                                             FALSE, entry.th32ProcessID);
                if (!process)
                    continue;
                if (deep_listing) {
                    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID);
                    if (modules != INVALID_HANDLE_VALUE)
                        CloseHandle(modules);
                }
                wchar_t image[MAX_PATH];
                DWORD units = MAX_PATH;
                QueryFullProcessImageNameW(process, 0, image, &units);
                FILETIME times[4];
                GetProcessTimes(process, &times[0], &times[1], &times[2], &times[3]);
                fresh.push_back(process);
            }
            CloseHandle(snapshot);
        }
        for (HANDLE process : held)
            CloseHandle(process);
        held.swap(fresh);
        Sleep(LIST_INTERVAL_MS);
    }
    for (HANDLE process : held)
        CloseHandle(process);
    return 0;
}

int run_lister(DWORD seconds)
{
    static std::atomic<bool> never{false};
    return list_processes(seconds, never);
}

// Progress seen by the watchdog: the round under way and when its end began.
std::atomic<int> current_round{0};
std::atomic<double> round_began{0};
std::atomic<DWORD> bound_ms{5000};

DWORD WINAPI watchdog(void*)
{
    int reported = 0;
    for (;;) {
        Sleep(100);
        int round = current_round.load();
        double began = round_began.load();
        if (round && round != reported && began && now_ms() - began > bound_ms.load()) {
            say("round %d: no answer within %lu ms\n", round, static_cast<unsigned long>(bound_ms.load()));
            reported = round;
        }
    }
}

// Reads the pipe until both parts have said they are there, or it breaks.
struct pipe_reader {
    HANDLE read_end;
    std::atomic<int> lines{0};
    // The launcher's stop (stop_flow only).
    HANDLE job = nullptr;
    HANDLE port = nullptr;
    HANDLE child = nullptr;
    HANDLE stop = nullptr;
    HANDLE reading_over = nullptr;
    std::atomic<bool> stop_asked{false};
    HANDLE self = nullptr;
    bool job_empty = false;
};

bool read_some(pipe_reader* reader)
{
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(reader->read_end, buffer, sizeof buffer, &got, nullptr) || !got)
        return false;
    for (DWORD at = 0; at < got; ++at)
        if (buffer[at] == '\n')
            ++reader->lines;
    return true;
}

DWORD WINAPI read_pipe(void* data)
{
    auto* reader = static_cast<pipe_reader*>(data);
    while (read_some(reader)) {
    }
    return 0;
}

void end_tree(pipe_reader* reader)
{
    TerminateJobObject(reader->job, 1);
    TerminateProcess(reader->child, 1);
}

bool wait_job_empty(HANDLE port, HANDLE job, DWORD timeout_ms);

// As the launcher's watcher: the child's end or the stop; on a stop the
// tree ends and the reader's read is cancelled until it has left.
DWORD WINAPI end_watcher(void* data)
{
    auto* reader = static_cast<pipe_reader*>(data);
    HANDLE ends[] = {reader->child, reader->stop};
    if (WaitForMultipleObjects(2, ends, FALSE, 10000) != WAIT_OBJECT_0 + 1) {
        end_tree(reader);
        return 0;
    }
    end_tree(reader);
    double start = now_ms();
    do
        CancelSynchronousIo(reader->self);
    while (WaitForSingleObject(reader->reading_over, 10) == WAIT_TIMEOUT && now_ms() - start < 10000);
    return 0;
}

// As the launcher's reader.
DWORD WINAPI launcher_reader(void* data)
{
    auto* reader = static_cast<pipe_reader*>(data);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reader->self, THREAD_TERMINATE,
                    FALSE, 0);
    HANDLE watcher = CreateThread(nullptr, 0, end_watcher, reader, 0, nullptr);
    while (!reader->stop_asked.load() && read_some(reader)) {
    }
    SetEvent(reader->reading_over);
    WaitForSingleObject(reader->child, 10000);
    WaitForSingleObject(watcher, 15000);
    CloseHandle(watcher);
    CloseHandle(reader->self);
    end_tree(reader);
    reader->job_empty = wait_job_empty(reader->port, reader->job, 5000);
    return 0;
}

bool wait_job_empty(HANDLE port, HANDLE job, DWORD timeout_ms)
{
    if (!port) {
        double start = now_ms();
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
            if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                           nullptr))
                return false;
            if (accounting.ActiveProcesses == 0)
                return true;
            if (now_ms() - start > timeout_ms)
                return false;
            Sleep(5);
        }
    }
    double start = now_ms();
    for (;;) {
        double left = timeout_ms - (now_ms() - start);
        if (left <= 0)
            return false;
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        if (!GetQueuedCompletionStatus(port, &message, &key, &detail, static_cast<DWORD>(left)))
            return false;
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
            return true;
    }
}

std::vector<HANDLE> open_job_processes(HANDLE job)
{
    // The list's array is declared with one entry: the ids are read from the
    // buffer, past the count fields.
    alignas(ULONG_PTR) unsigned char buffer[sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 15 * sizeof(ULONG_PTR)] = {};
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer);
    const auto* ids = reinterpret_cast<const ULONG_PTR*>(buffer + offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList));
    std::vector<HANDLE> processes;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, buffer, sizeof buffer, nullptr))
        return processes;
    for (DWORD at = 0; at < list->NumberOfProcessIdsInList; ++at) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(ids[at]));
        if (process)
            processes.push_back(process);
    }
    return processes;
}

bool wait_all(const std::vector<HANDLE>& handles, DWORD timeout_ms)
{
    for (HANDLE handle : handles)
        if (WaitForSingleObject(handle, timeout_ms) != WAIT_OBJECT_0)
            return false;
    return true;
}

// One round: the tree started, both parts there, then ended the given way.
// Returns false when something failed within the bound (said on stdout).
// The desktop process started by the child, inside its job, each round.
bool desktop_in_job = false;

bool run_round(int round, end_way way, bool with_port)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    HANDLE port = nullptr;
    if (with_port) {
        port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
        SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association);
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inheritable, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    PROCESS_INFORMATION child = {};
    if (!start(desktop_in_job ? L"--child --desktop" : L"--child", write_end, CREATE_SUSPENDED, &child)) {
        say("round %d: the child did not start (%lu)\n", round, GetLastError());
        return false;
    }
    AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    CloseHandle(write_end);
    if (way == end_way::no_handles) {
        CloseHandle(child.hProcess);
        child.hProcess = nullptr;
    }

    pipe_reader reader;
    reader.read_end = read_end;
    reader.job = job;
    reader.port = port;
    reader.child = child.hProcess;
    reader.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reader.reading_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE reading =
        CreateThread(nullptr, 0, way == end_way::stop_flow ? launcher_reader : read_pipe, &reader, 0, nullptr);
    double start_wait = now_ms();
    while (reader.lines.load() < 2 && now_ms() - start_wait < 10000)
        Sleep(5);
    bool ready = reader.lines.load() >= 2;

    round_began = now_ms();
    current_round = round;
    double began = now_ms();
    bool ended = false;
    const DWORD wait_ms = 5000;
    switch (way) {
    case end_way::stop_flow:
        reader.stop_asked = true;
        SetEvent(reader.stop);
        end_tree(&reader);
        CancelSynchronousIo(reading);
        ended = WaitForSingleObject(reading, 30000) == WAIT_OBJECT_0 && reader.job_empty;
        break;
    case end_way::launcher:
        TerminateJobObject(job, 1);
        TerminateProcess(child.hProcess, 1);
        ended = wait_job_empty(port, job, wait_ms);
        break;
    case end_way::job:
    case end_way::no_handles:
        TerminateJobObject(job, 1);
        ended = wait_job_empty(port, job, wait_ms);
        break;
    case end_way::close_job:
        CloseHandle(job);
        job = nullptr;
        ended = WaitForSingleObject(child.hProcess, wait_ms) == WAIT_OBJECT_0;
        break;
    case end_way::each: {
        std::vector<HANDLE> processes = open_job_processes(job);
        for (auto it = processes.rbegin(); it != processes.rend(); ++it)
            TerminateProcess(*it, 1);
        ended = wait_all(processes, wait_ms) && wait_job_empty(port, job, wait_ms);
        for (HANDLE process : processes)
            CloseHandle(process);
        break;
    }
    case end_way::child_then_job:
        TerminateProcess(child.hProcess, 1);
        ended = WaitForSingleObject(child.hProcess, wait_ms) == WAIT_OBJECT_0;
        CloseHandle(job);
        job = nullptr;
        break;
    case end_way::job_wait_all: {
        std::vector<HANDLE> processes = open_job_processes(job);
        TerminateJobObject(job, 1);
        ended = wait_all(processes, wait_ms);
        for (HANDLE process : processes)
            CloseHandle(process);
        break;
    }
    }
    // The reader leaves when the last holder of the write end is gone.
    bool read_over = WaitForSingleObject(reading, wait_ms) == WAIT_OBJECT_0;
    if (child.hProcess)
        CloseHandle(child.hProcess);
    if (job)
        CloseHandle(job);
    if (port)
        CloseHandle(port);
    CloseHandle(reading);
    CloseHandle(read_end);
    CloseHandle(reader.stop);
    CloseHandle(reader.reading_over);
    double took = now_ms() - began;
    current_round = 0;
    say("round %d: %s%s%s %.0f ms\n", round, ready ? "" : "not ready, ", ended ? "ended" : "NOT ENDED",
        read_over ? "" : ", reader still waiting", took);
    return ready && ended && read_over;
}

// As the tests' driver: the rounds run in a process of their own inside a
// kill-on-close job of the driver, while a thread of the driver lists.
int run_driver(const std::wstring& arguments, int rounds, bool desktop_in_job)
{
    if (!desktop_in_job)
        GetDesktopWindow();
    HANDLE outer = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(outer, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    static std::atomic<bool> enough{false};
    HANDLE lister = CreateThread(
        nullptr, 0, [](void* seconds) -> DWORD { return list_processes(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(seconds)), enough); },
        reinterpret_cast<void*>(static_cast<UINT_PTR>(rounds * 20 + 60)), 0, nullptr);
    Sleep(300);
    PROCESS_INFORMATION inner = {};
    if (!start(arguments, GetStdHandle(STD_OUTPUT_HANDLE), CREATE_SUSPENDED, &inner)) {
        say("the rounds did not start (%lu)\n", GetLastError());
        return 2;
    }
    AssignProcessToJobObject(outer, inner.hProcess);
    ResumeThread(inner.hThread);
    CloseHandle(inner.hThread);
    DWORD code = 2;
    if (WaitForSingleObject(inner.hProcess, static_cast<DWORD>(rounds) * 20000 + 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(inner.hProcess, &code);
    else
        say("the rounds did not end in time\n");
    enough = true;
    WaitForSingleObject(lister, 5000);
    CloseHandle(lister);
    CloseHandle(inner.hProcess);
    CloseHandle(outer);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int rounds = 20;
    end_way way = end_way::launcher;
    const wchar_t* way_text = L"launcher";
    bool lister = false;
    bool with_port = true;
    bool driver = false;
    std::wstring inner_arguments;
    for (int at = 1; at < argc; ++at)
        if (wcscmp(argv[at], L"--driver") != 0)
            inner_arguments += std::wstring(inner_arguments.empty() ? L"" : L" ") + argv[at];
    for (int at = 1; at < argc; ++at) {
        std::wstring arg = argv[at];
        if (arg == L"--child")
            return run_child(at + 1 < argc && wcscmp(argv[at + 1], L"--desktop") == 0);
        if (arg == L"--grandchild")
            return run_grandchild();
        if (arg == L"--deep") {
            deep_listing = true;
            continue;
        }
        if (arg == L"--list-processes" && at + 1 < argc)
            return run_lister(wcstoul(argv[at + 1], nullptr, 10));
        if (arg == L"--rounds" && at + 1 < argc) {
            rounds = _wtoi(argv[++at]);
        } else if (arg == L"--bound-ms" && at + 1 < argc) {
            bound_ms = wcstoul(argv[++at], nullptr, 10);
        } else if (arg == L"--lister") {
            lister = true;
        } else if (arg == L"--desktop-in-job") {
            desktop_in_job = true;
        } else if (arg == L"--driver") {
            driver = true;
        } else if (arg == L"--no-port") {
            with_port = false;
        } else if (arg == L"--end" && at + 1 < argc) {
            way_text = argv[++at];
            bool known = false;
            for (const way_name& entry : WAYS)
                if (wcscmp(entry.name, way_text) == 0) {
                    way = entry.way;
                    known = true;
                }
            if (!known) {
                std::fwprintf(stderr, L"unknown way of ending: %ls\n", way_text);
                return 2;
            }
        } else {
            std::fwprintf(stderr, L"unknown argument: %ls\n", arg.c_str());
            return 2;
        }
    }
    if (driver)
        return run_driver(inner_arguments, rounds, desktop_in_job);
    // Wine's desktop process must not start inside a job (unless asked to).
    if (!desktop_in_job)
        GetDesktopWindow();
    CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);

    PROCESS_INFORMATION listing = {};
    if (lister) {
        DWORD seconds = static_cast<DWORD>(rounds) * 20 + 60;
        if (!start(std::wstring(deep_listing ? L"--deep " : L"") + L"--list-processes " + std::to_wstring(seconds),
                   nullptr, 0, &listing)) {
            say("the lister did not start (%lu)\n", GetLastError());
            return 2;
        }
        CloseHandle(listing.hThread);
        Sleep(500);
    }
    say("ending by %ls, %s lister, %s port, %d rounds\n", way_text, lister ? "with" : "no",
        with_port ? "with" : "no", rounds);
    int failed = 0;
    for (int round = 1; round <= rounds; ++round)
        if (!run_round(round, way, with_port))
            ++failed;
    if (listing.hProcess) {
        TerminateProcess(listing.hProcess, 0);
        WaitForSingleObject(listing.hProcess, 5000);
        CloseHandle(listing.hProcess);
    }
    say("%d rounds, %d failed\n", rounds, failed);
    return failed ? 1 : 0;
}
