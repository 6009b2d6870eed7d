/*
 * Assembles lines from chunks that may break anywhere: append collects the bytes, take_line ends a
 * line at its line feed and finish_line releases an unterminated rest.
 */
#include "setup/line_cut.h"

#include <cstring>

// Appends [from, to) without its CRs, as far as the cap allows.
static void append(line_buffer& line, const char* from, const char* to)
{
    while (from != to && line.length < LINE_BYTES - 1) {
        const char* cr = static_cast<const char*>(memchr(from, '\r', to - from));
        const char* run_end = cr ? cr : to;
        // With 16380 bytes held and a run of 10, room is 3: three bytes are copied and the loop
        // ends at 16383.
        size_t room = LINE_BYTES - 1 - line.length;
        size_t count = static_cast<size_t>(run_end - from) < room ? run_end - from : room;
        memcpy(line.text + line.length, from, count);
        line.length += count;
        from = cr ? cr + 1 : to;
    }
}

bool take_line(line_buffer& line, const char** at, const char* end)
{
    const char* lf = static_cast<const char*>(memchr(*at, '\n', end - *at));
    append(line, *at, lf ? lf : end);
    if (!lf) {
        *at = end;
        return false;
    }
    line.text[line.length] = '\0';
    // Only the count is reset: the caller can read text until the next take_line overwrites it.
    line.length = 0;
    *at = lf + 1;
    return true;
}

bool finish_line(line_buffer& line)
{
    if (line.length == 0)
        return false;
    line.text[line.length] = '\0';
    line.length = 0;
    return true;
}
