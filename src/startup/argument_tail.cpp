#include "startup/argument_tail.h"

const wchar_t* argument_tail(const wchar_t* command_line)
{
    const wchar_t* p = command_line;
    if (*p == L'"') {
        // A quoted program name ends at the next quote, whatever follows it.
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (!*p)
            return p;  // the quote never closes: no arguments
        ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}
