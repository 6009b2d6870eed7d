#include "setup/reader.h"

#include <cstdlib>
#include <cwchar>

#include "common/messages.h"
#include "common/progress_post.h"
#include "common/setup_state.h"
#include "common/window_post.h"
#include "setup/line_cut.h"
#include "setup/line_protocol.h"

constexpr DWORD CHUNK_BYTES = 4096;  // one ReadFile: small, so progress shows as soon as it is written
constexpr int WIDE_UNITS = 8192;     // a converted line: at most 8191 units, then NUL
constexpr DWORD LEFT_END_MS = 5000;  // how long the report waits for what was ended to be gone
constexpr DWORD LEFT_POLL_MS = 10;

// Only one reader runs at a time.
static char buf[CHUNK_BYTES];
static line_buffer line;
static wchar_t w[WIDE_UNITS];

void handle_line(const char* text)
{
    if (!may_be_protocol_line(text))
        return;
    // Fails when the line needs more than 8191 units: such a line has no effect.
    if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, w, WIDE_UNITS))
        return;
    protocol_line found = interpret_line(w);
    switch (found.kind) {
    case LINE_PROGRESS:
        post_progress(found.value, _wcsdup(found.text));  // null is allowed: the bar alone moves
        break;
    case LINE_ERROR:
    case LINE_ERROR_IMAGE:
        // The last unit of g_error is never written: it stays the terminator.
        wcsncpy(g_error, found.text, ERROR_TEXT_UNITS - 1);
        if (found.kind == LINE_ERROR_IMAGE)
            g_image_error = true;
        break;
    case LINE_OTHER:
        break;
    }
}

// Watches for the setup process's end until stop is set. At that end,
// whatever the setup left running in its job ends too: something it started
// that keeps the write end (a compiler server, an indexer) would otherwise
// hold the output open, and the report back, for as long as it lives.
static DWORD WINAPI end_watcher(void* stop)
{
    HANDLE ends[] = {g_proc, stop};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0)
        TerminateJobObject(g_job, 1);
    return 0;
}

// The same for what holds no pipe, then a bounded wait until it is all gone:
// nothing of the setup then holds a file in the folder that the window goes
// on to remove.
static void end_what_is_left_and_wait()
{
    TerminateJobObject(g_job, 1);
    DWORD start = GetTickCount();
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job = {};
    while (QueryInformationJobObject(g_job, JobObjectBasicAccountingInformation, &job, sizeof job, nullptr) &&
           job.ActiveProcesses > 0 && GetTickCount() - start < LEFT_END_MS)
        Sleep(LEFT_POLL_MS);
}

DWORD WINAPI reader(void* read_end)
{
    HANDLE pipe = read_end;
    // A thread of its own rather than a pool wait: it is gone with the
    // attempt, and it is joined before the report, so it never uses the job
    // after the attempt has closed it. Without it, the output ends as it
    // always did, with its last holder.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE watcher = stop ? CreateThread(nullptr, 0, end_watcher, stop, 0, nullptr) : nullptr;
    line.length = 0;
    DWORD got = 0;
    // A failed read or 0 bytes: every holder of the write end has closed it.
    // What they wrote before is read to its last byte.
    while (ReadFile(pipe, buf, CHUNK_BYTES, &got, nullptr) && got > 0) {
        // The log gets the raw chunk first, so it holds every byte, even those
        // the protocol never sees.
        if (g_log != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(g_log, buf, got, &written, nullptr);
        }
        const char* at = buf;
        while (take_line(line, &at, buf + got))
            handle_line(line.text);
    }
    if (finish_line(line))
        handle_line(line.text);
    CloseHandle(pipe);

    DWORD code = 1;
    WaitForSingleObject(g_proc, INFINITE);
    if (!GetExitCodeProcess(g_proc, &code))
        code = 1;
    if (watcher) {
        SetEvent(stop);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    }
    if (stop)
        CloseHandle(stop);
    end_what_is_left_and_wait();
    post_to_window(WM_SETUP_EXITED, code, 0);
    return 0;
}
