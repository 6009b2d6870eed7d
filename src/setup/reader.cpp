#include "setup/reader.h"

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>

#include "common/messages.h"
#include "common/progress_post.h"
#include "common/setup_state.h"
#include "common/window_post.h"
#include "setup/line_cut.h"
#include "setup/line_protocol.h"
#include "setup/setup_job.h"

constexpr DWORD CHUNK_BYTES = 4096;  // one ReadFile: small, so progress shows as soon as it is written
constexpr int WIDE_UNITS = 8192;     // a converted line: at most 8191 units, then NUL
constexpr DWORD LEFT_END_MS = 5000;  // how long the report waits for what was ended to be gone
constexpr DWORD CANCEL_AGAIN_MS = 10;

// Only one reader runs at a time.
static char buf[CHUNK_BYTES];
static line_buffer line;
static wchar_t w[WIDE_UNITS];

// The attempt's stop, set by stop_setup; and the end of the reader's
// reading, set by the reader. Made by start_reader, closed by close_reader
// once the attempt is over: a stop may come until the window has handled the
// reader's last post.
static HANDLE stop;
static HANDLE reading_over;
// The stop as the reader's loop reads it: asking the event itself is a round
// trip to the Wine server on every chunk.
static std::atomic<bool> stop_asked;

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

// Watches the setup process until it ends or the setup is stopped.
// - Its end: whatever it left running in the job ends too. Something it
//   started that keeps the write end (a compiler server, an indexer) would
//   otherwise hold the output open, and the report back, for as long as it
//   lives.
// - A stop: the setup's tree ends, and so does the reader's read, again and
//   again until the reader has left its loop. A read that waits on a process
//   outside the job, out of reach, would otherwise never end, and the window
//   would never close.
static DWORD WINAPI end_watcher(void* reader_thread)
{
    HANDLE ends[] = {g_proc, stop};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0) {
        end_setup_tree();
        return 0;
    }
    end_setup_tree();
    do
        CancelSynchronousIo(reader_thread);
    while (WaitForSingleObject(reading_over, CANCEL_AGAIN_MS) == WAIT_TIMEOUT);
    return 0;
}

static bool stopped()
{
    return stop_asked.load(std::memory_order_relaxed);
}

static DWORD WINAPI reader(void* read_end)
{
    HANDLE pipe = read_end;
    // A thread of its own rather than a pool wait: it is gone with the
    // attempt, and it is joined before the report, so it never uses the job
    // after the attempt has closed it. Without it, the output ends as it
    // always did, with its last holder, and a stop ends only what it reaches.
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, THREAD_TERMINATE, FALSE,
                    0);
    HANDLE watcher = self ? g_create_thread(nullptr, 0, end_watcher, self, 0, nullptr) : nullptr;
    line.length = 0;
    DWORD got = 0;
    // A failed read or 0 bytes: every holder of the write end has closed it,
    // or a stop ended the read. What they wrote before is read to its last
    // byte, unless the setup was stopped.
    while (!stopped() && ReadFile(pipe, buf, CHUNK_BYTES, &got, nullptr) && got > 0) {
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
    SetEvent(reading_over);
    if (finish_line(line))
        handle_line(line.text);
    CloseHandle(pipe);

    DWORD code = 1;
    WaitForSingleObject(g_proc, INFINITE);
    if (!GetExitCodeProcess(g_proc, &code))
        code = 1;
    if (watcher) {
        WaitForSingleObject(watcher, INFINITE);  // it has seen the end or the stop
        CloseHandle(watcher);
    }
    if (self)
        CloseHandle(self);
    end_and_wait_for_setup_job(LEFT_END_MS);
    post_to_window(WM_SETUP_EXITED, code, 0);
    return 0;
}

HANDLE start_reader(HANDLE read_end)
{
    stop_asked = false;
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reading_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = stop && reading_over ? g_create_thread(nullptr, 0, reader, read_end, 0, nullptr) : nullptr;
    if (!thread) {
        DWORD error = GetLastError();
        if (stop)
            CloseHandle(stop);
        if (reading_over)
            CloseHandle(reading_over);
        stop = nullptr;
        reading_over = nullptr;
        SetLastError(error);
    }
    return thread;
}

void stop_setup()
{
    // The watcher goes on ending the read until the reader has left it; this
    // first round is for a reader without a watcher.
    stop_asked = true;
    if (stop)
        SetEvent(stop);
    end_setup_tree();
    if (g_reader)
        CancelSynchronousIo(g_reader);
}

void close_reader()
{
    for (HANDLE* handle : {&g_reader, &stop, &reading_over}) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
}
