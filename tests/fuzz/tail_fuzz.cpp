// Fuzz target of argument_tail. Input bytes become UTF-16 units one to one up
// to the first NUL; 0xFF and the two bytes after it make one unit of their
// own, so units such as U+0120 or U+3000 that only look like a blank or a
// quote in their low byte get in too. The tail must be a position inside the
// line, agree with a plain model of the rule and leave the line untouched.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "startup/argument_tail.h"

static void check(bool holds)
{
    if (!holds)
        abort();
}

static std::wstring decode(const uint8_t* data, size_t size)
{
    std::wstring line;
    for (size_t i = 0; i < size; ++i) {
        wchar_t unit = data[i];
        if (data[i] == 0xFF && i + 2 < size) {
            unit = static_cast<wchar_t>(data[i + 1] << 8 | data[i + 2]);
            i += 2;
        }
        if (unit == 0)
            break;
        line += unit;
    }
    return line;
}

static bool blank(wchar_t unit)
{
    return unit == L' ' || unit == L'\t';
}

// Offset of the arguments: after a quoted program name (up to the next quote)
// or an unquoted one (up to a space or tab), past any spaces and tabs. A quote
// that never closes leaves no arguments.
static size_t model(const std::wstring& line)
{
    size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        size_t close = line.find(L'"', 1);
        if (close == std::wstring::npos)
            return line.size();
        i = close + 1;
    } else {
        while (i < line.size() && !blank(line[i]))
            ++i;
    }
    while (i < line.size() && blank(line[i]))
        ++i;
    return i;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring line = decode(data, size);
    // Exactly the line and its terminator on the heap: ASan sees any read
    // past the terminator.
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[line.size() + 1]);
    wmemcpy(buffer.get(), line.c_str(), line.size() + 1);
    const wchar_t* start = buffer.get();

    const wchar_t* tail = argument_tail(start);
    check(tail != nullptr);
    check(tail >= start && tail <= start + line.size());
    check(line.compare(0, std::wstring::npos, start, line.size()) == 0 && start[line.size()] == 0);
    check(*tail == 0 || !blank(*tail));
    check(static_cast<size_t>(tail - start) == model(line));
    return 0;
}
