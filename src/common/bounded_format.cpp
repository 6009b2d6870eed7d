#include "common/bounded_format.h"

#include <cstdarg>
#include <cwchar>

void format_text(wchar_t* buf, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // mingw's own C99 formatter: cuts at count - 1 and terminates, and reads
    // %ls, %hs and %lu the same way on every runtime.
    __mingw_vsnwprintf(buf, count, format, args);
    va_end(args);
    buf[count - 1] = L'\0';
}
