#include "setup/reader.h"

#include <cstdlib>
#include <cwchar>

#include "common/messages.h"
#include "common/system_calls.h"
#include "setup/line_cut.h"
#include "setup/line_protocol.h"
#include "setup/progress_slot.h"
#include "setup/setup_job.h"
#include "setup/setup_state.h"
#include "setup/window_post.h"

// A read on a pipe returns what is there, so a large buffer delays no line;
// it only takes fewer rounds when there is much.
constexpr DWORD CHUNK_BYTES = 65536;
constexpr int WIDE_UNITS = 8192;     // a converted line: at most 8191 units, then NUL
constexpr DWORD LEFT_END_MS = 5000;  // how long the report waits for what was ended to be gone
// How long a cancelled read may take to say so. It ends at once everywhere
// this was tried; the bound keeps a system that never ends it from holding
// the report back.
constexpr DWORD CANCEL_END_MS = 5000;
// Reads that take what the pipe holds after a stop: it holds one read's worth
// (its buffer is a read's size), and writes under way when the stop ended
// them may add a little. A holder out of the job's reach that goes on writing
// cannot keep the reader here longer.
constexpr int DRAIN_READS = 4;

// The reader thread's alone: only one reader runs at a time.
static struct {
    char chunk[CHUNK_BYTES];  // what the last read took
    OVERLAPPED read;          // the read under way, or the last one
    line_buffer line;         // the line being cut from the chunks
    wchar_t wide_line[WIDE_UNITS];
} g_reading;

void handle_line(const char* text)
{
    if (!may_be_protocol_line(text))
        return;
    // Fails when the line needs more than 8191 units: such a line has no effect.
    if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, g_reading.wide_line, WIDE_UNITS))
        return;
    protocol_line found = interpret_line(g_reading.wide_line);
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

static void to_log(DWORD got)
{
    // The log gets the raw chunk first, so it holds every byte, even those the
    // protocol never sees.
    if (g_log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(g_log, g_reading.chunk, got, &written, nullptr);
    }
}

static void take_lines(DWORD got)
{
    to_log(got);
    const char* at = g_reading.chunk;
    while (take_line(g_reading.line, &at, g_reading.chunk + got))
        handle_line(g_reading.line.text);
}

// The read under way ends: true once it has, with what it took in *got.
static bool end_read(DWORD* got)
{
    *got = 0;
    CancelIoEx(g_output, &g_reading.read);
    if (WaitForSingleObject(g_output_read, CANCEL_END_MS) != WAIT_OBJECT_0)
        return false;
    if (!GetOverlappedResult(g_output, &g_reading.read, got, FALSE))
        *got = 0;
    return true;
}

// The stop, in the middle of a read: the setup's tree has been ended by
// stop_setup; the read, which may wait on a holder of the output out of the
// job's reach, ends here. What it had taken by then, and what the pipe holds
// already, still go to the log; nothing is waited for that is not there.
static void stop_reading()
{
    DWORD got = 0;
    if (!end_read(&got))
        return;  // the read never ended: the chunk and the read are still the system's
    to_log(got);
    for (int i = 0; i < DRAIN_READS; ++i) {
        DWORD waiting_bytes = 0;
        if (!PeekNamedPipe(g_output, nullptr, 0, nullptr, &waiting_bytes, nullptr) || waiting_bytes == 0)
            return;
        g_reading.read = {};
        g_reading.read.hEvent = g_output_read;
        if (!g_system_calls.read_file(g_output, g_reading.chunk,
                                      waiting_bytes < CHUNK_BYTES ? waiting_bytes : CHUNK_BYTES, nullptr,
                                      &g_reading.read) &&
            GetLastError() != ERROR_IO_PENDING)
            return;
        // What the pipe holds completes the read at once; the bound is for a
        // system that would not.
        if (!end_read(&got))
            return;
        to_log(got);
    }
}

// Reads the output until every holder of the write end has closed it (the
// pipe is broken), or the setup is stopped. Each read is waited on together
// with the stop and, until it has ended, the setup process: nothing is asked
// again in a loop. True when the setup was stopped; *tree_ended tells
// whether the setup's end made this thread end what it left.
static bool read_output(bool* tree_ended)
{
    HANDLE ends[] = {g_stop, g_output_read, g_proc};  // the stop first: it wins
    DWORD watched = 3;
    for (;;) {
        g_reading.read = {};
        g_reading.read.hEvent = g_output_read;
        // Done at once or pending, the event tells: one way for both.
        if (!g_system_calls.read_file(g_output, g_reading.chunk, CHUNK_BYTES, nullptr, &g_reading.read) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;  // the output has ended
        DWORD which;
        while ((which = WaitForMultipleObjects(watched, ends, FALSE, INFINITE)) == WAIT_OBJECT_0 + 2) {
            // The setup has ended: what it left in its job ends too. Something
            // it started that keeps the write end (a compiler server, an
            // indexer) would otherwise hold the output, and the report, open
            // for as long as it lives.
            watched = 2;
            end_setup_tree();
            *tree_ended = true;
        }
        if (which == WAIT_OBJECT_0) {
            stop_reading();
            return true;
        }
        DWORD got = 0;
        if (which != WAIT_OBJECT_0 + 1 || !GetOverlappedResult(g_output, &g_reading.read, &got, FALSE))
            return false;  // the pipe is broken: the last holder of the write end has closed it
        // No bytes: a holder of the write end wrote none, which ends a read
        // on a pipe. The output goes on.
        if (got > 0)
            take_lines(got);
    }
}

static DWORD WINAPI reader(void*)
{
    g_reading.line.length = 0;
    bool tree_ended = false;
    bool stopped = read_output(&tree_ended);
    if (finish_line(g_reading.line))
        handle_line(g_reading.line.text);

    // The setup may close its output and go on; a stop still ends it then.
    HANDLE ends[] = {g_proc, g_stop};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) != WAIT_OBJECT_0) {
        stopped = true;
        WaitForSingleObject(g_proc, LEFT_END_MS);
    }
    DWORD code = 1;
    if (!GetExitCodeProcess(g_proc, &code) || code == STILL_ACTIVE)
        code = 1;
    // What the setup left running ends with it; after a stop, the stop has
    // ended it all.
    if (!stopped && !tree_ended)
        end_setup_tree();
    wait_for_setup_job(LEFT_END_MS);
    post_to_window(WM_SETUP_EXITED, code, 0);
    return 0;
}

HANDLE start_reader()
{
    return g_system_calls.create_thread(nullptr, 0, reader, nullptr, 0, nullptr);
}

void stop_setup()
{
    // Ended here, on this thread alone; the reader only stops reading.
    end_setup_tree();
    if (g_stop)
        SetEvent(g_stop);
}
