/*
 * Checks that take_line and finish_line cut a byte stream into the right lines, however the stream
 * is split into chunks. A table fixes the expected lines for output fed in one piece; the boundary
 * tests then take the result in one piece as the reference and feed the same bytes split at
 * single, regular and random offsets. What one chunk leaves unfinished stays in the line_buffer
 * until a later chunk or finish_line completes it.
 */
#include "setup/line_cut.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Feeds output in the given chunks and collects the lines as handle_line sees
// them: up to the first NUL.
lines cut(const std::vector<std::string>& chunks)
{
    static line_buffer line;  // 16 KiB: not on the stack
    // The static buffer is shared by all calls, so each has to start it empty, or bytes kept from
    // earlier output could join the first line.
    line.length = 0;
    lines found;
    for (const std::string& chunk : chunks) {
        const char* at = chunk.data();
        // Each call moves at past the line it took, so one chunk can give several lines. False
        // means the chunk is used up: chunks "a" and "b\n" give nothing for the first and "ab" for
        // the second.
        while (take_line(line, &at, chunk.data() + chunk.size()))
            found.emplace_back(line.text);
    }
    // Has to come after the last chunk, as it ends the line that had no line feed.
    if (finish_line(line))
        found.emplace_back(line.text);
    return found;
}

lines cut_whole(const std::string& output) { return cut({output}); }

// The output split at the given offsets (ascending).
std::vector<std::string> split_at(const std::string& output, const std::vector<size_t>& offsets)
{
    // n offsets give n + 1 chunks. Equal neighbours give an empty chunk, and so does an offset of
    // 0 or of the full size; an offset past the end makes substr throw.
    std::vector<std::string> chunks;
    size_t from = 0;
    for (size_t to : offsets) {
        chunks.push_back(output.substr(from, to - from));
        from = to;
    }
    chunks.push_back(output.substr(from));
    return chunks;
}

struct cut_case {
    const char* name;
    std::string output;
    lines expected;
};

class Cutting : public testing::TestWithParam<cut_case> {};

TEST_P(Cutting, GivesTheLines)
{
    EXPECT_EQ(cut_whole(GetParam().output), GetParam().expected);
}

// The longest line that is kept whole. Dropping one byte with substr(1) leaves room for exactly
// one more, which shows whether a CR uses up room and which byte of a two-byte sequence survives.
const std::string x16383(16383, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, Cutting,
    testing::Values(
        cut_case{"two_lines", "a\nb\n", {"a", "b"}},
        cut_case{"no_line_feed_at_all", "no end", {"no end"}},
        cut_case{"empty_output", "", {}},
        cut_case{"final_line_feed_adds_nothing", "a\n", {"a"}},
        cut_case{"lone_cr_after_last_line_feed_adds_nothing", "a\n\r\r", {"a"}},
        cut_case{"last_line_without_line_feed", "a\nb", {"a", "b"}},
        cut_case{"crlf_like_lf", "a\r\nb\r\n", {"a", "b"}},
        cut_case{"lone_cr_joins", "a\rb\n", {"ab"}},
        cut_case{"empty_lines_are_lines", "\n\r\n", {"", ""}},
        cut_case{"nul_ends_what_is_seen", std::string("a\0b\nc\n", 6), {"a", "c"}},
        cut_case{"byte_order_mark_kept", "\xEF\xBB\xBF@progress 1\n", {"\xEF\xBB\xBF@progress 1"}},
        cut_case{"exactly_16383_bytes_whole", x16383 + "\nnext\n", {x16383, "next"}},
        cut_case{"16384_bytes_cut", x16383 + "y\nnext\n", {x16383, "next"}},
        cut_case{"excess_never_starts_a_line", x16383 + std::string(5000, 'y') + "\nnext", {x16383, "next"}},
        cut_case{"crs_take_no_room", x16383.substr(1) + "\r\r\rz\r\n", {x16383.substr(1) + "z"}},
        cut_case{"cut_inside_utf8_sequence", x16383.substr(1) + "\xC3\xA9\n",
                 {x16383.substr(1) + "\xC3"}}),
    [](const testing::TestParamInfo<cut_case>& info) { return std::string(info.param.name); });

// Output with every kind of line end, a NUL and a BOM.
const std::string sample = std::string("@progress 5 a\r\n\r\nplain\rjoined\n", 30) + std::string("x\0y\n", 4) +
                           "\xEF\xBB\xBF@error e\n@error-image i\r\n\rtail";

TEST(ChunkBoundaries, AnySingleBoundaryChangesNothing)
{
    lines whole = cut_whole(sample);
    // The seven are three lines from the first literal, the second of them empty, one with the
    // NUL, two error lines and the unfinished tail.
    ASSERT_EQ(whole.size(), 7u);
    // Both ends are included, so an empty first and an empty last chunk are tried as well.
    for (size_t at = 0; at <= sample.size(); ++at)
        EXPECT_EQ(cut(split_at(sample, {at})), whole) << "boundary at " << at;
}

TEST(ChunkBoundaries, EveryChunkSizeChangesNothing)
{
    lines whole = cut_whole(sample);
    for (size_t size = 1; size <= sample.size(); ++size) {
        std::vector<size_t> offsets;
        // Stops short of the end, so no empty chunk follows: size 30 splits the 67 bytes into 30,
        // 30 and 7.
        for (size_t at = size; at < sample.size(); at += size)
            offsets.push_back(at);
        EXPECT_EQ(cut(split_at(sample, offsets)), whole) << "chunks of " << size;
    }
}

TEST(ChunkBoundaries, RandomBoundariesChangeNothing)
{
    // A fixed seed repeats the same bytes and boundaries on the next run, so a failing round can
    // be reproduced.
    std::mt19937 random(20240613);
    // Long lines around the cap, CRs and NULs, cut at random places.
    std::string output;
    for (int i = 0; i < 40; ++i) {
        size_t length = std::uniform_int_distribution<size_t>(0, 17000)(random);
        // The index picks a, b, CR, NUL or c, never a line feed, so each turn of the outer loop
        // adds exactly one line, possibly an empty one.
        for (size_t j = 0; j < length; ++j)
            output += "ab\r\0c"[random() % 5];
        output += '\n';
    }
    output += "last";
    lines whole = cut_whole(output);
    // Forty lines ended by a line feed, plus "last", which finish_line has to deliver.
    ASSERT_EQ(whole.size(), 41u);
    for (int round = 0; round < 50; ++round) {
        std::vector<size_t> offsets;
        for (size_t at = 0;;) {
            // A step of 0 is possible and repeats an offset, which feeds an empty chunk.
            at += std::uniform_int_distribution<size_t>(0, 5000)(random);
            if (at >= output.size())
                break;
            offsets.push_back(at);
        }
        EXPECT_EQ(cut(split_at(output, offsets)), whole) << "round " << round;
    }
}

}  // namespace
