/*
 * Checks the comparison of a required size in gigabytes with free bytes, the conversion between
 * the two, and the notice text built from both. The comparison works on the unrounded size while
 * the text rounds it, so a drive can be refused although both figures read the same.
 */
#include "launcher/free_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr uint64_t GB = uint64_t(1) << 30;

// The count is the size told to free_space_text and must not exceed the 2048 units really there.
std::wstring text_for(double required, uint64_t free_bytes, size_t count = 2048)
{
    wchar_t buf[2048];
    free_space_text(buf, count, required, free_bytes);
    return buf;
}

TEST(FreeSpace, RequirementAgainstFreeBytes)
{
    struct space_case {
        double required;
        uint64_t free_bytes;
        bool too_small;
    } const cases[] = {
        {4.0, 4 * GB, false},               // equal passes
        {4.0, 4 * GB - 1, true},            // one byte short
        {4.0, 4 * GB + 1, false},
        {4.0, uint64_t(3.96 * GB), true},   // shows as 4.0 GB, still too little
        {1.0, GB, false},
        {1.0, GB - 1, true},
        {1.0, 0, true},
        {4.0, UINT64_MAX, false},
    };
    for (const space_case& c : cases)
        EXPECT_EQ(space_too_small(c.required, c.free_bytes), c.too_small) << c.required << " GB, " << c.free_bytes;
}

TEST(FreeSpace, GigabytesAreUnitsOfTwoToTheThirty)
{
    // Exact comparison of doubles works here because powers of two divide without rounding.
    EXPECT_EQ(gigabytes(GB), 1.0);
    EXPECT_EQ(gigabytes(GB / 2), 0.5);
    EXPECT_EQ(gigabytes(0), 0.0);
    EXPECT_EQ(gigabytes(1000000000), 1000000000.0 / GB);  // not decimal gigabytes
}

TEST(FreeSpace, NoticeTextGivesBothFigures)
{
    // The requirement is shown without decimals, the free space with one: 3.96 rounds up to 4.0,
    // while 3.94 further down gives 3.9.
    EXPECT_EQ(text_for(4.0, uint64_t(3.96 * GB)),
              L"Not enough free space on this drive: the setup needs about 4 GB, 4.0 GB are free.");
    EXPECT_EQ(text_for(1.0, GB / 2),
              L"Not enough free space on this drive: the setup needs about 1 GB, 0.5 GB are free.");
    EXPECT_EQ(text_for(4.0, 0), L"Not enough free space on this drive: the setup needs about 4 GB, 0.0 GB are free.");
    EXPECT_EQ(text_for(4.0, uint64_t(3.94 * GB)),
              L"Not enough free space on this drive: the setup needs about 4 GB, 3.9 GB are free.");
}

TEST(FreeSpace, NoticeTextIsCutToItsBuffer)
{
    // The size includes the terminator, so 11 units leave room for 10 characters.
    std::wstring cut = text_for(4.0, 0, 11);
    EXPECT_EQ(cut.size(), 10u);
    EXPECT_EQ(cut, L"Not enough");
}

}  // namespace
