#include "setup/line_cut.h"

bool take_line(line_buffer& line, const char** at, const char* end)
{
    const char* p = *at;
    while (p != end) {
        char c = *p++;
        if (c == '\n') {
            line.text[line.length] = '\0';
            line.length = 0;
            *at = p;
            return true;
        }
        if (c != '\r' && line.length < LINE_BYTES - 1)
            line.text[line.length++] = c;
    }
    *at = p;
    return false;
}

bool finish_line(line_buffer& line)
{
    if (line.length == 0)
        return false;
    line.text[line.length] = '\0';
    line.length = 0;
    return true;
}
