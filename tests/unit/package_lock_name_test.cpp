#include "launcher/package_lock_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>

namespace {

std::wstring name_of(uint32_t serial, uint64_t id, size_t count = PACKAGE_LOCK_NAME_UNITS)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS + 8];
    std::fill(std::begin(name), std::end(name), L'?');
    package_lock_name(name, count, serial, id);
    return name;
}

TEST(PackageLockName, SpellsTheVolumeAndTheFolderInFixedWidth)
{
    struct name_case {
        uint32_t serial;
        uint64_t id;
        std::wstring name;
    } const cases[] = {
        {0, 0, L"Local\\KestruneZorizuPackage-00000000-0000000000000000"},
        {0x1234ABCD, 0x42, L"Local\\KestruneZorizuPackage-1234ABCD-0000000000000042"},
        {0xFFFFFFFF, UINT64_MAX, L"Local\\KestruneZorizuPackage-FFFFFFFF-FFFFFFFFFFFFFFFF"},
        {0x0000BEEF, 0x0001000000000005, L"Local\\KestruneZorizuPackage-0000BEEF-0001000000000005"},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(name_of(c.serial, c.id), c.name);
        EXPECT_LT(c.name.size(), PACKAGE_LOCK_NAME_UNITS);
    }
}

TEST(PackageLockName, TwoFoldersNeverShareANameAndNoneIsTheSetupLock)
{
    // Neighbouring IDs and serials, and the same digits in the other field.
    const std::pair<uint32_t, uint64_t> identities[] = {
        {1, 2}, {1, 3}, {2, 2}, {2, 1}, {0x12, 0x1200000000}, {0, 0x12}, {0x12, 0},
    };
    std::set<std::wstring> names;
    for (const auto& identity : identities) {
        std::wstring name = name_of(identity.first, identity.second);
        EXPECT_NE(name, L"Local\\KestruneZorizuSetup");
        EXPECT_TRUE(names.insert(name).second) << "shared name";
    }
}

TEST(PackageLockName, ARoomTooSmallGivesAnEmptyName)
{
    EXPECT_EQ(name_of(1, 2, PACKAGE_LOCK_NAME_UNITS - 1), L"");
}

}  // namespace
