#include "setup/setup_child.h"

#include <sddl.h>

#include <cwchar>
#include <initializer_list>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/process_start.h"
#include "common/system_calls.h"
#include "common/system_library.h"
#include "setup/reader.h"
#include "setup/setup_job.h"
#include "setup/setup_state.h"
#include "startup/notice.h"

constexpr int COMMAND_UNITS = 8192;  // three layout paths, an image path and the options
constexpr int NOTICE_UNITS = 2048;
constexpr int PIPE_NAME_UNITS = 96;
constexpr ULONG PIPE_NAME_RANDOM_BYTES = 16;  // 128 bits: nobody guesses the name
// "D:P(A;;GA;;;", a SID as text (at most 184 units), ")".
constexpr int DESCRIPTOR_TEXT_UNITS = 256;
// The pipe holds this much of the setup's output before its writes wait: the
// size of one read of the reader.
constexpr DWORD PIPE_BYTES = 65536;
// Two attributes (inherited handles, job) need 72 bytes on 64-bit Windows and Wine.
constexpr SIZE_T ATTRIBUTE_LIST_BYTES = 256;

// What the child's start reads through its attribute list: it lives on the
// caller's stack until the start has been made.
struct start_list {
    alignas(void*) char space[ATTRIBUTE_LIST_BYTES];
    HANDLE inherited[2];  // the write end of its output, and NUL
    HANDLE job[1];
};

// Handles the child inherits: the write end of its output, and NUL.
static SECURITY_ATTRIBUTES inheritable()
{
    return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

static bool failed_start(DWORD error)
{
    close_attempt();  // nothing of the setup lingers while the notice is up
    wchar_t text[NOTICE_UNITS];
    format_text(text, NOTICE_UNITS,
                L"The setup could not be started (error %lu). The setup folder may be incomplete: download the "
                L"package again.",
                error);
    error_notice(text);
    return false;
}

// A name nobody can guess: "\\.\pipe\KestruneZorizuSetup." and 128 random
// bits in hex. False (the last error says why) when no random bits came.
static bool random_pipe_name(wchar_t (&name)[PIPE_NAME_UNITS])
{
    unsigned char bits[PIPE_NAME_RANDOM_BYTES];
    if (!gen_random(bits, sizeof bits)) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    static const wchar_t PREFIX[] = L"\\\\.\\pipe\\KestruneZorizuSetup.";
    static const wchar_t HEX[] = L"0123456789abcdef";
    format_text(name, PIPE_NAME_UNITS, L"%ls", PREFIX);
    wchar_t* at = name + wcslen(name);  // room for the bits and the terminator: PIPE_NAME_UNITS says so
    for (unsigned char byte : bits) {
        *at++ = HEX[byte >> 4];
        *at++ = HEX[byte & 0xF];
    }
    *at = L'\0';
    return true;
}

// Only this user may open the pipe: a descriptor whose access list has one
// entry, the user of the launcher's token (the default one lets everyone
// read). The caller LocalFrees *descriptor. False (the last error says why)
// when it cannot be made.
static bool user_only(PSECURITY_DESCRIPTOR* descriptor)
{
    HANDLE token;
    if (!open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    alignas(void*) char user_space[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    wchar_t* sid = nullptr;
    bool named = get_token_information(token, TokenUser, user_space, sizeof user_space, &size) &&
                 convert_sid_to_string(reinterpret_cast<TOKEN_USER*>(user_space)->User.Sid, &sid);
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!named) {
        SetLastError(error);
        return false;
    }
    wchar_t text[DESCRIPTOR_TEXT_UNITS];
    format_text(text, DESCRIPTOR_TEXT_UNITS, L"D:P(A;;GA;;;%ls)", sid);
    LocalFree(sid);
    return convert_string_to_security_descriptor(text, SDDL_REVISION_1, descriptor, nullptr);
}

// The output's pipe, made for this attempt: the read end, overlapped, in
// g_output with its event g_output_read; the write end, inheritable, in
// *write_end. A name nobody can guess, open to this user alone, first
// instance only, local clients only: nobody else's pipe can stand in for it,
// and nobody else can open it. False (the last error says why) otherwise.
static bool open_output(HANDLE* write_end)
{
    g_output_read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_output_read || !g_stop)
        return false;
    wchar_t name[PIPE_NAME_UNITS];
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!random_pipe_name(name) || !user_only(&descriptor))
        return false;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    HANDLE output = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     0, PIPE_BYTES, 0, &security);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    if (output == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return false;
    }
    g_output = output;
    // Reading its attributes too, as a write end from CreatePipe allows: a
    // runtime asks what its standard output is.
    SECURITY_ATTRIBUTES inherited = inheritable();
    *write_end = CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    if (*write_end == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED connecting = {};
    connecting.hEvent = g_output_read;
    if (ConnectNamedPipe(output, &connecting) || GetLastError() == ERROR_PIPE_CONNECTED)
        return true;
    error = GetLastError();
    CloseHandle(*write_end);
    SetLastError(error);
    return false;
}

// The attribute list of the child's start: it inherits the write end and NUL
// and nothing else, and, given a job, it is in that job from its start. A
// part the system refuses is left out: without the job list the child is put
// in the job while still suspended. *job_listed tells whether the job list
// is in. Null when no list can be made.
static LPPROC_THREAD_ATTRIBUTE_LIST start_attributes(start_list& room, HANDLE write_end, HANDLE nul, HANDLE job,
                                                     bool* job_listed)
{
    *job_listed = false;
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.space);
    SIZE_T size = sizeof room.space;
    if (!InitializeProcThreadAttributeList(list, 2, 0, &size))
        return nullptr;
    room.inherited[0] = write_end;
    room.inherited[1] = nul;
    g_system_calls.update_attribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, room.inherited,
                                    (nul == INVALID_HANDLE_VALUE ? 1 : 2) * sizeof(HANDLE), nullptr, nullptr);
    room.job[0] = job;
    if (job)
        *job_listed = g_system_calls.update_attribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, room.job,
                                                      sizeof room.job, nullptr, nullptr);
    return list;
}

// Starts the child suspended on command (writable, as CreateProcessW wants
// it), its standard handles in *startup, in the job from its start where the
// system allows it (job: g_job or none). *job_listed as for
// start_attributes. On failure the last error says why.
static BOOL start_child(wchar_t* command, STARTUPINFOEXW* startup, HANDLE job, bool* job_listed,
                        PROCESS_INFORMATION* child)
{
    start_list room;
    startup->lpAttributeList =
        start_attributes(room, startup->StartupInfo.hStdOutput, startup->StartupInfo.hStdInput, job, job_listed);
    DWORD flags = CREATE_SUSPENDED | BELOW_NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW;
    if (startup->lpAttributeList)
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    BOOL started = start_process(g_python, command, TRUE, flags, g_root, &startup->StartupInfo, child);
    DWORD error = GetLastError();
    if (startup->lpAttributeList)
        DeleteProcThreadAttributeList(startup->lpAttributeList);
    startup->lpAttributeList = nullptr;
    SetLastError(error);
    return started;
}

bool start_setup(const wchar_t* iso)
{
    wchar_t command[COMMAND_UNITS];
    format_text(command, COMMAND_UNITS, L"\"%ls\" -I -u -X utf8 \"%ls\" --game \"%ls\"%ls%ls%ls", g_python, g_script,
                g_game, iso ? L" --iso \"" : L"", iso ? iso : L"", iso ? L"\"" : L"");

    HANDLE write_end = INVALID_HANDLE_VALUE;
    if (!open_output(&write_end))
        return failed_start(GetLastError());
    SECURITY_ATTRIBUTES inherited = inheritable();
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                             0, nullptr);

    create_setup_job();

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = write_end;
    PROCESS_INFORMATION child = {};
    // Suspended until it is surely in the job and its reader runs.
    bool job_listed = false;
    BOOL started = start_child(command, &startup, g_job, &job_listed, &child);
    // A launcher started inside a job that allows its children no other job
    // is refused the job list by the start itself: started without it, the
    // child is put in the job while still suspended.
    if (!started && job_listed)
        started = start_child(command, &startup, nullptr, &job_listed, &child);
    DWORD error = GetLastError();
    // From here only the child (and what it starts) holds the write end: the
    // output ends when they have all closed it, or when the reader ends what
    // the child left in the job, or at a stop.
    CloseHandle(write_end);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started)
        return failed_start(error);
    g_proc = child.hProcess;
    put_in_setup_job(child.hProcess);  // a failure leaves the child outside: a stop still ends it
    // Wine ignores the priority class among the creation flags; this call holds everywhere.
    SetPriorityClass(child.hProcess, BELOW_NORMAL_PRIORITY_CLASS);

    g_reader = start_reader();
    if (!g_reader) {
        error = GetLastError();
        // Nobody would read the output or report the exit: a failed start,
        // before the child has run a single instruction.
        end_setup_tree();
        CloseHandle(child.hThread);
        return failed_start(error);
    }
    g_running = true;
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    return true;
}

void close_attempt()
{
    // The port after the job and the process, which it hears of.
    for (HANDLE* handle : {&g_job, &g_proc, &g_job_port, &g_reader, &g_output, &g_output_read, &g_stop}) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
    g_job_took_setup = false;
}
