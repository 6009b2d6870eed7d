#include "setup/setup_child.h"

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/process_start.h"
#include "common/setup_state.h"
#include "setup/reader.h"
#include "setup/setup_job.h"
#include "startup/notice.h"

constexpr int COMMAND_UNITS = 8192;  // three layout paths, an image path and the options
constexpr int NOTICE_UNITS = 2048;

static wchar_t cmd[COMMAND_UNITS];  // CreateProcessW wants it writable

static bool failed_start(DWORD error)
{
    wchar_t text[NOTICE_UNITS];
    format_text(text, NOTICE_UNITS,
                L"The setup could not be started (error %lu). The setup folder may be incomplete: download the "
                L"package again.",
                error);
    error_notice(text);
    DestroyWindow(g_win);
    return false;
}

bool start_setup(const wchar_t* iso)
{
    format_text(cmd, COMMAND_UNITS, L"\"%ls\" -I -u -X utf8 \"%ls\" --game \"%ls\"%ls%ls%ls", g_python, g_script,
                g_game, iso ? L" --iso \"" : L"", iso ? iso : L"", iso ? L"\"" : L"");

    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
        return failed_start(GetLastError());
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr);

    create_setup_job();

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION child = {};
    // Suspended until it is in the job, so nothing it starts escapes the job.
    BOOL started = start_process(g_python, cmd, TRUE, CREATE_SUSPENDED | BELOW_NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW,
                                 g_root, &startup, &child);
    DWORD error = GetLastError();
    // From here only the child (and what it starts) holds the write end: the
    // output ends when they have all closed it, or when the reader's watcher
    // ends what the child left in the job, or at a stop.
    CloseHandle(write_end);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started) {
        CloseHandle(read_end);
        return failed_start(error);
    }
    put_in_setup_job(child.hProcess);  // a failure leaves the child outside: a stop still ends it
    // Wine ignores the priority class among the creation flags; this call holds everywhere.
    SetPriorityClass(child.hProcess, BELOW_NORMAL_PRIORITY_CLASS);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    g_proc = child.hProcess;
    g_running = true;

    HANDLE thread = start_reader(read_end);
    if (!thread) {
        error = GetLastError();
        // Nobody would read the output or report the exit: a failed start.
        end_setup_tree();
        CloseHandle(read_end);
        CloseHandle(g_proc);
        g_proc = nullptr;
        g_running = false;
        return failed_start(error);
    }
    g_reader = thread;
    return true;
}
