/*
 * Runs argument_tail over a table of command lines, with quoted and unquoted program names, and
 * compares the returned position with the rest of the line each row expects. The row's name
 * becomes part of the test's name, so names must be unique and made of letters, digits and
 * underscores.
 */
#include "startup/argument_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct tail_case {
    const char* name;
    const wchar_t* command_line;
    const wchar_t* tail;
};

class ArgumentTail : public testing::TestWithParam<tail_case> {};

TEST_P(ArgumentTail, PointsAtTheArgumentsInsideTheLine)
{
    const wchar_t* line = GetParam().command_line;
    const wchar_t* tail = argument_tail(line);
    // Stops the test on null, since the checks below read through the pointer.
    ASSERT_NE(tail, nullptr);
    // The tail is a position in the line itself, never a copy.
    EXPECT_GE(tail, line);
    // Equality is allowed: with no arguments, as in C:\KZ.exe, the tail is the terminator at
    // offset 9.
    EXPECT_LE(tail, line + wcslen(line));
    EXPECT_EQ(std::wstring(tail), std::wstring(GetParam().tail));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTail,
    testing::Values(
        tail_case{"quoted_no_arguments", L"\"C:\\Games\\Kestrune Zorizu.exe\"", L""},
        tail_case{"quoted_trailing_space", L"\"C:\\K Z.exe\" ", L""},
        tail_case{"quoted_with_arguments", L"\"C:\\K Z.exe\" -w 1", L"-w 1"},
        tail_case{"quoted_then_text_without_space", L"\"C:\\K Z.exe\"-w 1", L"-w 1"},
        tail_case{"unquoted_with_arguments", L"C:\\KZ.exe -w 1", L"-w 1"},
        tail_case{"unquoted_ended_by_tab", L"C:\\KZ.exe\t \t-w", L"-w"},
        tail_case{"unquoted_no_arguments", L"C:\\KZ.exe", L""},
        tail_case{"several_blanks_dropped", L"\"K.exe\"   \t  a", L"a"},
        tail_case{"rest_untouched", L"\"K.exe\" a  \"b c\" d\\\"e\\ f  ", L"a  \"b c\" d\\\"e\\ f  "},
        tail_case{"quote_never_closes", L"\"C:\\K Z.exe -w 1", L""},
        tail_case{"unquoted_name_keeps_inner_quote", L"C:\\a\"b c", L"c"},
        tail_case{"empty_line", L"", L""}),
    [](const testing::TestParamInfo<tail_case>& info) { return std::string(info.param.name); });

}  // namespace
