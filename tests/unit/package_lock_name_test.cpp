#include "launcher/package_lock_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

std::wstring name_of(uint32_t serial, uint64_t id, package_name_kind kind = PACKAGE_LOCK,
                     size_t count = PACKAGE_LOCK_NAME_UNITS)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS + 8];
    std::fill(std::begin(name), std::end(name), L'?');
    package_lock_name(name, count, kind, serial, id);
    return name;
}

TEST(PackageLockName, SpellsTheVolumeAndTheFolderInFixedWidth)
{
    struct name_case {
        package_name_kind kind;
        uint32_t serial;
        uint64_t id;
        std::wstring name;
    } const cases[] = {
        {PACKAGE_LOCK, 0, 0, L"Local\\KestruneZorizuPackage-00000000-0000000000000000"},
        {PACKAGE_LOCK, 0x1234ABCD, 0x42, L"Local\\KestruneZorizuPackage-1234ABCD-0000000000000042"},
        {PACKAGE_LOCK, 0xFFFFFFFF, UINT64_MAX, L"Local\\KestruneZorizuPackage-FFFFFFFF-FFFFFFFFFFFFFFFF"},
        {PACKAGE_LOCK, 0x0000BEEF, 0x0001000000000005, L"Local\\KestruneZorizuPackage-0000BEEF-0001000000000005"},
        {PACKAGE_SETUP_MARK, 0xFFFFFFFF, UINT64_MAX,
         L"Local\\KestruneZorizuPackageSetup-FFFFFFFF-FFFFFFFFFFFFFFFF"},
        {PACKAGE_SETUP_MARK, 0x1234ABCD, 0x42, L"Local\\KestruneZorizuPackageSetup-1234ABCD-0000000000000042"},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(name_of(c.serial, c.id, c.kind), c.name);
        EXPECT_LT(c.name.size(), PACKAGE_LOCK_NAME_UNITS);
    }
}

// The identity a name spells, read back from its two fields; false when the
// name does not end in 8 and 16 hexadecimal digits with a dash between.
bool identity_in(const std::wstring& name, uint32_t* serial, uint64_t* id)
{
    const size_t fields = 8 + 1 + 16;
    if (name.size() < fields || name[name.size() - 17] != L'-' || name[name.size() - fields - 1] != L'-')
        return false;
    uint64_t values[2] = {0, 0};
    const size_t starts[2] = {name.size() - fields, name.size() - 16};
    const size_t digits[2] = {8, 16};
    for (int field = 0; field < 2; ++field)
        for (size_t i = 0; i < digits[field]; ++i) {
            wchar_t c = name[starts[field] + i];
            int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
            if (digit < 0)
                return false;
            values[field] = values[field] << 4 | static_cast<uint64_t>(digit);
        }
    *serial = static_cast<uint32_t>(values[0]);
    *id = values[1];
    return true;
}

TEST(PackageLockName, TwoFoldersAreToldApartByTheirWholeIdentity)
{
    // What tells two folders apart is all of the volume's serial and all of
    // the folder's ID: each name gives both back, bit for bit, so folders
    // that differ in any bit of either (a neighbouring ID, the same digits in
    // the other field, the top bits) never share a name. The lock and the
    // mark of one folder differ only in their kind.
    const std::pair<uint32_t, uint64_t> identities[] = {
        {1, 2},          {1, 3},          {2, 2},          {0x12, 0x1200000000}, {0, 0x12},
        {0x12, 0},       {0x80000000, 1}, {1, 0x8000000000000000}, {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFE},
    };
    for (const auto& identity : identities) {
        for (package_name_kind kind : {PACKAGE_LOCK, PACKAGE_SETUP_MARK}) {
            const std::wstring name = name_of(identity.first, identity.second, kind);
            uint32_t serial = 0;
            uint64_t id = 0;
            ASSERT_TRUE(identity_in(name, &serial, &id)) << std::string(name.begin(), name.end());
            EXPECT_EQ(serial, identity.first);
            EXPECT_EQ(id, identity.second);
        }
        const std::wstring lock = name_of(identity.first, identity.second, PACKAGE_LOCK);
        const std::wstring mark = name_of(identity.first, identity.second, PACKAGE_SETUP_MARK);
        EXPECT_NE(lock, mark);
        EXPECT_EQ(lock.substr(lock.size() - 25), mark.substr(mark.size() - 25));
    }
}

TEST(PackageLockName, ARoomTooSmallGivesAnEmptyName)
{
    EXPECT_EQ(name_of(1, 2, PACKAGE_LOCK, PACKAGE_LOCK_NAME_UNITS - 1), L"");
}

}  // namespace
