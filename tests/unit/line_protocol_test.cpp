/*
 * Checks what interpret_line makes of a line from the setup and how parse_progress reads the
 * number inside it. The examples start as raw bytes, pass through take_line, are widened and then
 * interpreted, so the effects of dropped CRs and of NULs are covered too. The number cases call
 * parse_progress directly and also check where it stops, because the text of a progress line is
 * looked for from there.
 */
#include "setup/line_protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "setup/line_cut.h"

namespace {

// ASCII bytes as UTF-16 would give them.
std::wstring widen(const std::string& bytes)
{
    // Converts byte by byte without decoding UTF-8, so text to be compared must be ASCII. The byte
    // order mark example still works, because its three bytes merely have to keep the prefix from
    // standing first.
    return std::wstring(bytes.begin(), bytes.end());
}

struct meaning {
    line_kind kind;
    int32_t value;
    std::wstring text;
};

// EXPECT_EQ needs this to compare two meanings.
bool operator==(const meaning& a, const meaning& b)
{
    return a.kind == b.kind && a.value == b.value && a.text == b.text;
}

// GoogleTest finds this function by its name and argument type and uses it to describe a mismatch.
// The text is narrowed unit by unit, which is readable for ASCII.
void PrintTo(const meaning& m, std::ostream* out)
{
    *out << "kind " << m.kind << ", value " << m.value << ", text \"" << std::string(m.text.begin(), m.text.end())
         << "\"";
}

meaning meaning_of(const std::wstring& line)
{
    protocol_line found = interpret_line(line.c_str());
    // An ignored line has a null text, from which no wstring may be built, so it becomes an empty
    // one; the kind still tells it from an error with empty text. The text is copied because it
    // points into the line, which may be a temporary of the caller.
    return {found.kind, found.value, found.text ? found.text : L""};
}

struct example {
    const char* name;
    std::string bytes;  // what the setup writes before the line feed
    meaning effect;
};

class ProtocolExamples : public testing::TestWithParam<example> {};

// Each example goes through the line cutting too, as the reader does it.
TEST_P(ProtocolExamples, HaveTheirEffect)
{
    static line_buffer line;
    // The buffer is shared by all examples and must not carry bytes from one to the next.
    line.length = 0;
    std::string output = GetParam().bytes + "\n";
    const char* at = output.data();
    // The added line feed completes the line in this one call. Without a completed line, line.text
    // would not hold this example, hence the assertion.
    ASSERT_TRUE(take_line(line, &at, output.data() + output.size()));
    // Turning line.text into a string stops at the first NUL: the 15 bytes of nul_hides_the_rest
    // become "@progress 5 a", and a NUL in front leaves an empty line.
    EXPECT_EQ(meaning_of(widen(line.text)), GetParam().effect);
}

// Expected for each line that is not a protocol line, whatever it contains.
const meaning ignored{LINE_OTHER, 0, L""};

// The space belongs to the prefix: "@progress" alone is ignored, while "@error " is an error with
// empty text. It also keeps "@error-image" apart from "@error ", since a hyphen stands where the
// space would be. After a progress number spaces are skipped but a tab is kept; after "@error "
// further spaces are part of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolExamples,
    testing::Values(
        example{"progress_and_text", "@progress 42 Extracting files", {LINE_PROGRESS, 42, L"Extracting files"}},
        example{"progress_without_text", "@progress 42", {LINE_PROGRESS, 42, L""}},
        example{"spaces_after_number_skipped", "@progress 7   Copying", {LINE_PROGRESS, 7, L"Copying"}},
        example{"tab_after_number_kept", "@progress 7\tCopying", {LINE_PROGRESS, 7, L"\tCopying"}},
        example{"text_right_after_number", "@progress 42Extracting", {LINE_PROGRESS, 42, L"Extracting"}},
        example{"percent_sign", "@progress 50%", {LINE_PROGRESS, 50, L"%"}},
        example{"no_hexadecimal", "@progress 0x10 a", {LINE_PROGRESS, 0, L"x10 a"}},
        example{"negative", "@progress -5 Undo", {LINE_PROGRESS, -5, L"Undo"}},
        example{"above_32_bits_saturates", "@progress 99999999999 Big", {LINE_PROGRESS, INT32_MAX, L"Big"}},
        example{"no_number", "@progress Done", {LINE_PROGRESS, 0, L"Done"}},
        example{"space_before_number", "@progress  12 x", {LINE_PROGRESS, 12, L"x"}},
        example{"prefix_without_space", "@progress", ignored},
        example{"case_differs", "@Progress 5 x", ignored},
        example{"prefix_not_at_start", " @progress 5 x", ignored},
        example{"error_text", "@error Disc read failed", {LINE_ERROR, 0, L"Disc read failed"}},
        example{"error_empty", "@error ", {LINE_ERROR, 0, L""}},
        example{"error_leading_spaces_kept", "@error   x", {LINE_ERROR, 0, L"  x"}},
        example{"error_image", "@error-image Not a supported disc image",
                {LINE_ERROR_IMAGE, 0, L"Not a supported disc image"}},
        example{"error_image_without_space", "@error-image", ignored},
        example{"ordinary_output", "Extracting 12 of 40", ignored},
        example{"empty_line", "", ignored},
        example{"spaces_only", "    ", ignored},
        example{"crlf_end", "@progress 30 Step\r", {LINE_PROGRESS, 30, L"Step"}},
        example{"byte_order_mark_before_prefix", "\xEF\xBB\xBF@progress 5 x", ignored},
        example{"nul_hides_the_rest", std::string("@progress 5 a\0b", 15), {LINE_PROGRESS, 5, L"a"}},
        example{"nul_before_prefix_ends", std::string("\0@error x", 9), ignored}),
    [](const testing::TestParamInfo<example>& info) { return std::string(info.param.name); });

// The end counts from the start of the text and includes leading white space and the sign: four
// white space units and the digit 7 give 5.
struct number_case {
    const char* name;
    std::wstring text;
    int32_t value;
    size_t end;  // units taken by the number
};

class ProgressNumbers : public testing::TestWithParam<number_case> {};

TEST_P(ProgressNumbers, ParseLikeWcstolIn32Bits)
{
    const wchar_t* text = GetParam().text.c_str();
    // Starts as null, so parse_progress has to set it even when it finds no digits; the
    // subtraction below depends on that.
    const wchar_t* end = nullptr;
    EXPECT_EQ(parse_progress(text, &end), GetParam().value);
    // Both pointers must lie in the same string, so the parameter's own text is parsed, not a
    // copy.
    EXPECT_EQ(static_cast<size_t>(end - text), GetParam().end);
}

// Too large a number is clamped but still taken to its last digit: 2147483648 gives INT32_MAX and
// end 10, so no leftover digits slip into the text. Without digits the end goes back to the very
// start, before any white space or sign already passed: "  +x" gives value 0 and end 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressNumbers,
    testing::Values(number_case{"plus_sign", L"+5 x", 5, 2},
                    number_case{"minus_zero", L"-0", 0, 2},
                    number_case{"leading_zeros", L"0012x", 12, 4},
                    number_case{"white_space_before", L" \t\v\f7 ", 7, 5},
                    number_case{"tab_after_not_taken", L"7\tx", 7, 1},
                    number_case{"maximum", L"2147483647", INT32_MAX, 10},
                    number_case{"one_above_maximum", L"2147483648", INT32_MAX, 10},
                    number_case{"minimum", L"-2147483648", INT32_MIN, 11},
                    number_case{"one_below_minimum", L"-2147483649", INT32_MIN, 11},
                    number_case{"beyond_64_bits", L"99999999999999999999999 a", INT32_MAX, 23},
                    number_case{"beyond_64_bits_negative", L"-99999999999999999999999", INT32_MIN, 24},
                    number_case{"no_digits", L"x", 0, 0},
                    number_case{"sign_alone", L"- 5", 0, 0},
                    number_case{"space_then_sign_alone", L"  +x", 0, 0},
                    number_case{"double_sign", L"--5", 0, 0},
                    number_case{"empty", L"", 0, 0}),
    [](const testing::TestParamInfo<number_case>& info) { return std::string(info.param.name); });

}  // namespace
