// Fuzz target of the line cutting and the protocol interpretation.
//
// Input: a head byte, then the chunk sizes, then the setup's output. The low
// three bits of the head give how many size bytes follow (1 to 8); the chunks
// take those sizes in turn, so every chunk may differ. The top three bits
// repeat the output up to 128 times (stopping once past 24 KiB), so lines
// reach the 16383-byte cap although the fuzzer's inputs stay short.
//
// Checks that the chunked cut gives the same lines, and the same meanings,
// as the output in one piece, that both agree with a plain model of the
// cutting rule, and that progress numbers agree with wcstol clamped to 32 bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "setup/line_cut.h"
#include "setup/line_protocol.h"

static line_buffer g_line;

static void check(bool holds)
{
    if (!holds)
        abort();
}

// What interpret_line made of a line; the text copied out, as the window does.
struct meaning {
    line_kind kind;
    int32_t value;
    bool has_text;
    std::wstring text;

    bool operator==(const meaning& other) const
    {
        return kind == other.kind && value == other.value && has_text == other.has_text && text == other.text;
    }
};

// Bytes widened one to one: enough to reach every branch.
static std::wstring widen(const std::string& line)
{
    std::wstring wide;
    for (char byte : line)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    return wide;
}

static void check_progress(const std::wstring& wide, const protocol_line& found)
{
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

static meaning meaning_of(const char* text)
{
    std::wstring wide = widen(text);
    protocol_line found = interpret_line(wide.c_str());
    if (found.kind == LINE_OTHER) {
        check(found.text == nullptr && found.value == 0);
        return {LINE_OTHER, 0, false, L""};
    }
    check(found.text >= wide.c_str() && found.text <= wide.c_str() + wide.size());
    if (found.kind == LINE_PROGRESS)
        check_progress(wide, found);
    else
        check(found.value == 0);
    return {found.kind, found.value, true, found.text};
}

struct cut_result {
    std::vector<std::string> lines;  // as far as a reader of line.text sees: up to a NUL
    std::vector<meaning> meanings;   // taken from line.text while it is current
};

static void take(cut_result& result)
{
    result.lines.emplace_back(g_line.text);
    result.meanings.push_back(meaning_of(g_line.text));
}

// Feeds the output in chunks of the given sizes, taken in turn. Each chunk is
// copied to the very end of a heap block, so ASan sees a read past its end.
static cut_result cut(const std::string& output, const std::vector<size_t>& sizes)
{
    cut_result result;
    g_line.length = 0;
    size_t largest = 1;
    for (size_t size : sizes)
        largest = size > largest ? size : largest;
    largest = largest < output.size() ? largest : output.size() + 1;
    std::unique_ptr<char[]> block(new char[largest]);
    size_t from = 0;
    for (size_t turn = 0; from < output.size(); ++turn) {
        size_t size = sizes[turn % sizes.size()];
        if (size > output.size() - from)
            size = output.size() - from;
        char* chunk = block.get() + largest - size;
        memcpy(chunk, output.data() + from, size);
        const char* at = chunk;
        const char* end = chunk + size;
        while (take_line(g_line, &at, end)) {
            check(at > chunk && at <= end && at[-1] == '\n');
            take(result);
        }
        check(at == end);
        from += size;
    }
    if (finish_line(g_line))
        take(result);
    check(g_line.length == 0);
    return result;
}

// Lines end at LF; CRs are dropped; a line keeps its first 16383 bytes; a
// last line without LF counts when something of it was kept.
static std::vector<std::string> model(const std::string& output)
{
    std::vector<std::string> lines;
    std::string line;
    for (char byte : output) {
        if (byte == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (byte != '\r' && line.size() < LINE_BYTES - 1) {
            line += byte;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    for (std::string& each : lines)
        each = each.substr(0, each.find('\0'));
    return lines;
}

static size_t chunk_size(uint8_t byte)
{
    // Mostly short chunks, some long ones; 0 feeds an empty chunk.
    return byte < 0xF0 ? byte : (byte - 0xEFu) * 4096u;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t count = (data[0] & 7u) + 1;
    size_t repeats = 1u << (data[0] >> 5);
    if (size < 1 + count)
        return 0;
    std::vector<size_t> sizes;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        sizes.push_back(chunk_size(data[1 + i]));
        total += sizes.back();
    }
    if (total == 0)
        sizes.push_back(1);  // empty chunks alone would never get through

    std::string body(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
    std::string output;
    for (size_t i = 0; i < repeats && output.size() < 24576; ++i)
        output += body;

    cut_result whole = cut(output, {output.size() + 1});
    cut_result chunked = cut(output, sizes);
    check(chunked.lines == whole.lines);
    check(chunked.meanings == whole.meanings);
    check(whole.lines == model(output));
    for (const std::string& line : whole.lines) {
        check(line.size() < LINE_BYTES);
        check(line.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
