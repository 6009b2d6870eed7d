/*
 * Feeds byte strings to the two stamp readers through an in-memory FILE and compares what they
 * leave in a fixed-size buffer with the expected text. One table covers the installed stamp, a
 * trimmed first line; the other covers the setup stamp, the quoted text of a define. Both tables
 * go through the same helper, so they differ only in the reader passed to it. The last test
 * compares pairs of stamps directly, without a file.
 */
#include "startup/version_stamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs a reader on bytes held in memory, as if they were the file's contents.
std::string stamp_of(void (*reader)(FILE*, char*), const std::string& bytes)
{
    std::string copy = bytes;
    // fmemopen may refuse a size of zero, so an empty input is read from the null device, which
    // also gives end of file at once. Otherwise the stream reads straight from copy, which must
    // outlive it.
    FILE* file = copy.empty() ? fopen("/dev/null", "rb") : fmemopen(copy.data(), copy.size(), "rb");
    char stamp[VERSION_STAMP_SIZE];
    memset(stamp, 'x', sizeof stamp);  // the reader must terminate what it leaves
    reader(file, stamp);
    fclose(file);
    return stamp;
}

// The name becomes part of the test's name, so it must be unique within its table and hold only
// letters, digits and underscores.
struct stamp_case {
    const char* name;
    std::string bytes;
    std::string stamp;
};

class InstalledStamp : public testing::TestWithParam<stamp_case> {};

TEST_P(InstalledStamp, IsTheTrimmedFirstLine)
{
    EXPECT_EQ(stamp_of(read_installed_stamp, GetParam().bytes), GetParam().stamp);
}

// Longer than the 63 bytes a stamp can keep, so both tables can check the cut.
const std::string long_line(100, 'a');

// Spaces, CR and LF are trimmed, at the end only. The cut comes before the trim: of 60 letters,
// four spaces and a b, the first 63 bytes keep three spaces, which then go, leaving 60 letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledStamp,
    testing::Values(stamp_case{"bare", "1.2.3", "1.2.3"},
                    stamp_case{"crlf_trimmed", "1.2.3\r\n", "1.2.3"},
                    stamp_case{"lf_trimmed", "1.2.3\n", "1.2.3"},
                    stamp_case{"trailing_spaces_trimmed", "1.2.3   ", "1.2.3"},
                    stamp_case{"mixed_tail_trimmed", "1.2.3 \r \r\n", "1.2.3"},
                    stamp_case{"trailing_tab_kept", "1.2.3\t\n", "1.2.3\t"},
                    stamp_case{"leading_space_kept", " 1.2.3\n", " 1.2.3"},
                    stamp_case{"byte_order_mark_kept", "\xEF\xBB\xBF" "1.2.3\n", "\xEF\xBB\xBF" "1.2.3"},
                    stamp_case{"empty_file", "", ""},
                    stamp_case{"only_line_end_and_spaces", "  \r\n1.2.3\n", ""},
                    stamp_case{"empty_first_line", "\n1.2.3\n", ""},
                    stamp_case{"second_line_ignored", "1.2.3\n9.9.9\n", "1.2.3"},
                    stamp_case{"cut_at_63_bytes", long_line + "\n", std::string(63, 'a')},
                    stamp_case{"cut_then_trimmed", std::string(60, 'a') + "    b\n", std::string(60, 'a')}),
    [](const testing::TestParamInfo<stamp_case>& info) { return std::string(info.param.name); });

class SetupStamp : public testing::TestWithParam<stamp_case> {};

TEST_P(SetupStamp, IsTheFirstQuotedDefine)
{
    EXPECT_EQ(stamp_of(read_setup_stamp, GetParam().bytes), GetParam().stamp);
}

// The search matches text, not C++ syntax, so a comment or a longer name counts. Empty quotes end
// the search, while a line without a full pair lets it go on. In the last case the opening quote
// is byte 507, so the 511-byte piece ends after four of the ten letters and the next piece has no
// define.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupStamp,
    testing::Values(
        stamp_case{"plain_define", "#pragma once\n#define GAME_PORT_VERSION \"1.4.0\"\n", "1.4.0"},
        stamp_case{"crlf_lines", "#pragma once\r\n#define GAME_PORT_VERSION \"1.4.0\"\r\n", "1.4.0"},
        stamp_case{"no_define", "#define OTHER \"1\"\n", ""},
        stamp_case{"empty_quotes", "#define GAME_PORT_VERSION \"\"\n#define GAME_PORT_VERSION \"2\"\n", ""},
        stamp_case{"first_without_quotes_later_with",
                   "#define GAME_PORT_VERSION 3\n#define GAME_PORT_VERSION \"1.4.0\"\n", "1.4.0"},
        stamp_case{"one_quote_only_then_later_line",
                   "#define GAME_PORT_VERSION \"open\n#define GAME_PORT_VERSION \"1.4.0\"\n", "1.4.0"},
        stamp_case{"inside_comment_first", "// #define GAME_PORT_VERSION \"old\"\n#define GAME_PORT_VERSION \"new\"\n",
                   "old"},
        stamp_case{"longer_name", "#define GAME_PORT_VERSION_MAJOR \"7\"\n", "7"},
        stamp_case{"quotes_before_text_ignored", "\"a\" #define GAME_PORT_VERSION \"b\"\n", "b"},
        stamp_case{"backslash_not_decoded", "#define GAME_PORT_VERSION \"a\\\\b\"\n", "a\\\\b"},
        stamp_case{"inner_spaces_kept", "#define GAME_PORT_VERSION \" 1.0 \"\n", " 1.0 "},
        stamp_case{"cut_at_63_bytes", "#define GAME_PORT_VERSION \"" + long_line + "\"\n", std::string(63, 'a')},
        stamp_case{"no_line_end", "#define GAME_PORT_VERSION \"9\"", "9"},
        // A line longer than 511 bytes is searched in pieces: the define
        // after the first 511 bytes is found in the second piece.
        stamp_case{"define_in_second_piece", std::string(511, ' ') + "#define GAME_PORT_VERSION \"2.0\"\n", "2.0"},
        // The closing quote must stand in the same piece as the opening one.
        stamp_case{"quotes_split_across_pieces",
                   std::string(480, ' ') + "#define GAME_PORT_VERSION \"" + std::string(10, 'v') + "\"\n", ""}),
    [](const testing::TestParamInfo<stamp_case>& info) { return std::string(info.param.name); });

TEST(VersionsMatch, NeedsANonEmptySetupStampAndEqualBytes)
{
    EXPECT_TRUE(versions_match("1.0", "1.0"));
    EXPECT_FALSE(versions_match("1.0", "1.0 "));
    EXPECT_FALSE(versions_match("a", "A"));
    // Equal bytes are not enough: an empty stamp is also what a reader leaves when it finds
    // nothing, so two of them show no common version.
    EXPECT_FALSE(versions_match("", ""));
    EXPECT_FALSE(versions_match("", "1.0"));
    EXPECT_FALSE(versions_match("1.0", ""));
}

}  // namespace
