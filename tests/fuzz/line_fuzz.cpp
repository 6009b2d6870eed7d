// Fuzz target of the line cutting and the protocol interpretation. The first
// input byte chooses the chunk size; the rest is the setup's output. Checks
// that chunking changes no line, that lines obey the cap and carry no line
// end, and that progress numbers agree with the C library's wcstol clamped to
// 32 bits.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "setup/line_cut.h"
#include "setup/line_protocol.h"

static line_buffer g_line;

static std::vector<std::string> cut(const uint8_t* data, size_t size, size_t chunk)
{
    std::vector<std::string> lines;
    g_line.length = 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t from = 0; from < size; from += chunk) {
        const char* at = bytes + from;
        const char* end = bytes + (size - from < chunk ? size : from + chunk);
        while (take_line(g_line, &at, end))
            lines.emplace_back(g_line.text);
    }
    if (finish_line(g_line))
        lines.emplace_back(g_line.text);
    return lines;
}

static void check(bool holds)
{
    if (!holds)
        abort();
}

static void check_meaning(const std::string& line)
{
    // Bytes widened one to one: enough to reach every branch.
    std::wstring wide(line.begin(), line.end());
    for (wchar_t& unit : wide)
        unit = static_cast<unsigned char>(unit);
    protocol_line found = interpret_line(wide.c_str());
    if (found.kind == LINE_OTHER) {
        check(found.text == nullptr);
        return;
    }
    check(found.text >= wide.c_str() && found.text <= wide.c_str() + wide.size());
    if (found.kind != LINE_PROGRESS)
        return;
    const wchar_t* number = wide.c_str() + 10;
    const wchar_t* first = number + wcsspn(number, L" \t\v\f");
    if (iswspace(*first))
        return;  // white space that wcstol skips and the protocol does not
    wchar_t* end = nullptr;
    long long expected = wcstoll(number, &end, 10);
    expected = expected > INT32_MAX ? INT32_MAX : expected < INT32_MIN ? INT32_MIN : expected;
    check(found.value == expected);
    // Between the number and the text: spaces only, and all of them.
    check(found.text >= end && *found.text != L' ');
    for (const wchar_t* p = end; p < found.text; ++p)
        check(*p == L' ');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t chunk = data[0] + 1u;
    ++data;
    --size;
    std::vector<std::string> whole = cut(data, size, size + 1);
    check(cut(data, size, chunk) == whole);
    for (const std::string& line : whole) {
        check(line.size() < LINE_BYTES);
        check(line.find_first_of("\r\n") == std::string::npos);
        check_meaning(line);
    }
    return 0;
}
