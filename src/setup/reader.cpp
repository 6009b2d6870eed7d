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

DWORD WINAPI reader(void* read_end)
{
    HANDLE pipe = read_end;
    line.length = 0;
    DWORD got = 0;
    // A failed read or 0 bytes: every holder of the write end has closed it.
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
    post_to_window(WM_SETUP_EXITED, code, 0);
    return 0;
}
