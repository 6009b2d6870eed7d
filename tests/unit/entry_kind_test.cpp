/*
 * Checks how classify_entry sorts an entry into file, folder or link from its attribute bits and
 * its reparse tag. One test sets the reparse bit and varies the tag; the other leaves the bit
 * clear and varies the tag to show that it then changes nothing.
 */
#include "package/entry_kind.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t FILE_BITS = 0x20;      // FILE_ATTRIBUTE_ARCHIVE
constexpr uint32_t FOLDER_BITS = 0x10;    // FILE_ATTRIBUTE_DIRECTORY
constexpr uint32_t REPARSE = 0x400;       // FILE_ATTRIBUTE_REPARSE_POINT
constexpr uint32_t CLOUD_BITS = 0x400000; // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS, as placeholders have

TEST(EntryKind, OnlyNameSurrogatesAreLinks)
{
    // Windows marks a name surrogate by bit 0x20000000 of the tag: 0xA000000C has it, 0x9000001A
    // does not. The zero tag lacks it as well, yet has to come out as a link.
    struct tag_case {
        const char* what;
        uint32_t tag;
        bool link;
    } const cases[] = {
        {"symbolic link", 0xA000000C, true},
        {"junction or mount point", 0xA0000003, true},
        {"WSL symbolic link", 0xA000001D, true},
        {"cloud files", 0x9000001A, false},
        {"cloud files, first of the family", 0x9000101A, false},
        {"cloud files, another", 0x9000701A, false},
        {"cloud files, last of the family", 0x9000F01A, false},
        {"deduplication", 0x80000013, false},
        {"compressed (WOF)", 0x80000017, false},
        {"app execution alias", 0x8000001B, false},
        {"OneDrive (old)", 0x80000021, false},
        {"no tag at all", 0, true},  // unknown: never entered
    };
    for (const tag_case& c : cases) {
        entry_kind as_folder = c.link ? ENTRY_LINK : ENTRY_FOLDER;
        entry_kind as_file = c.link ? ENTRY_LINK : ENTRY_FILE;
        EXPECT_EQ(classify_entry(FOLDER_BITS | REPARSE, c.tag), as_folder) << c.what;
        // The recall bit must not sway the result: a cloud folder is still a folder, a junction
        // still a link.
        EXPECT_EQ(classify_entry(FOLDER_BITS | REPARSE | CLOUD_BITS, c.tag), as_folder) << c.what;
        EXPECT_EQ(classify_entry(FILE_BITS | REPARSE, c.tag), as_file) << c.what;
    }
}

TEST(EntryKind, WithoutTheReparseBitTheTagIsNotLookedAt)
{
    // Two of these tags give a link once the reparse bit is set, so reading the tag here would
    // fail the test.
    for (uint32_t tag : {0u, 0xA000000Cu, 0xA0000003u, 0x9000001Au}) {
        EXPECT_EQ(classify_entry(FOLDER_BITS, tag), ENTRY_FOLDER) << std::hex << tag;
        EXPECT_EQ(classify_entry(FOLDER_BITS | 0x1 /* read-only */, tag), ENTRY_FOLDER) << std::hex << tag;
        EXPECT_EQ(classify_entry(FILE_BITS, tag), ENTRY_FILE) << std::hex << tag;
        EXPECT_EQ(classify_entry(0x80 /* normal */, tag), ENTRY_FILE) << std::hex << tag;
    }
}

}  // namespace
