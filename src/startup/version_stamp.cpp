/*
 * Turns a plain first line or a quoted define into the same bounded string, so versions_match can
 * compare the two sources directly.
 */
#include "startup/version_stamp.h"

#include <cstring>

// Longest piece of game_info.h searched at once, terminator included.
constexpr int HEADER_LINE_SIZE = 512;

void read_installed_stamp(FILE* file, char stamp[VERSION_STAMP_SIZE])
{
    stamp[0] = '\0';
    if (!fgets(stamp, VERSION_STAMP_SIZE, file))
        stamp[0] = '\0';
    size_t n = strlen(stamp);
    // Works from the end: "1.2 \r\n" loses LF, CR, then the space; n > 0 stops a blank line at the
    // buffer's start.
    while (n > 0 && (stamp[n - 1] == '\n' || stamp[n - 1] == '\r' || stamp[n - 1] == ' '))
        stamp[--n] = '\0';
}

void read_setup_stamp(FILE* file, char stamp[VERSION_STAMP_SIZE])
{
    stamp[0] = '\0';
    char line[HEADER_LINE_SIZE];
    while (fgets(line, sizeof line, file)) {
        const char* define = strstr(line, "#define GAME_PORT_VERSION");
        if (!define)
            continue;
        const char* open = strchr(define, '"');
        if (!open)
            continue;
        const char* close = strchr(open + 1, '"');
        if (!close)
            continue;
        // Quotes 4 bytes apart, as around 1.2, give n = 3.
        size_t n = static_cast<size_t>(close - open - 1);
        if (n > VERSION_STAMP_SIZE - 1)
            n = VERSION_STAMP_SIZE - 1;
        memcpy(stamp, open + 1, n);
        stamp[n] = '\0';
        return;
    }
}

bool versions_match(const char* installed, const char* setup)
{
    // Two missing stamps would compare equal; the first test makes that no match.
    return setup[0] != '\0' && strcmp(installed, setup) == 0;
}
