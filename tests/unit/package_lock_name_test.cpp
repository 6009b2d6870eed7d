#include "package/package_lock_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file ID of 128 bits from its high and low halves, lowest byte first as
// FileIdInfo gives it.
std::array<unsigned char, FILE_ID_BYTES> file_id(uint64_t high, uint64_t low)
{
    std::array<unsigned char, FILE_ID_BYTES> bytes = {};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(low >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(high >> (8 * i));
    }
    return bytes;
}

std::wstring name_of(uint64_t serial, uint64_t high, uint64_t low, package_name_kind kind = PACKAGE_LOCK,
                     size_t count = PACKAGE_LOCK_NAME_UNITS)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS + 8];
    std::fill(std::begin(name), std::end(name), L'?');
    package_lock_name(name, count, kind, serial, file_id(high, low).data());
    return name;
}

TEST(PackageLockName, SpellsTheVolumeAndTheFolderInFixedWidth)
{
    struct name_case {
        package_name_kind kind;
        uint64_t serial;
        uint64_t high, low;
        std::wstring name;
    } const cases[] = {
        {PACKAGE_LOCK, 0, 0, 0,
         L"Global\\KestruneZorizuPackage-0000000000000000-00000000000000000000000000000000"},
        {PACKAGE_LOCK, 0x1234ABCD, 0, 0x42,
         L"Global\\KestruneZorizuPackage-000000001234ABCD-00000000000000000000000000000042"},
        {PACKAGE_LOCK, UINT64_MAX, UINT64_MAX, UINT64_MAX,
         L"Global\\KestruneZorizuPackage-FFFFFFFFFFFFFFFF-FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        // ReFS: two folders whose low 64 bits are the same.
        {PACKAGE_LOCK, 0x5A000000, 0x0102030405060708, 0x1122334455667788,
         L"Global\\KestruneZorizuPackage-000000005A000000-01020304050607081122334455667788"},
        {PACKAGE_SETUP_MARK, UINT64_MAX, UINT64_MAX, UINT64_MAX,
         L"Global\\KestruneZorizuPackageSetup-FFFFFFFFFFFFFFFF-FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(name_of(c.serial, c.high, c.low, c.kind), c.name);
        EXPECT_LT(c.name.size(), PACKAGE_LOCK_NAME_UNITS);
    }
}

// The fields a name spells, read back: the serial and the ID's two halves;
// false when the name does not end in 16 and 32 hexadecimal digits with a
// dash between.
bool identity_in(const std::wstring& name, uint64_t values[3])
{
    const size_t fields = 16 + 1 + 32;
    if (name.size() < fields || name[name.size() - 33] != L'-' || name[name.size() - fields - 1] != L'-')
        return false;
    const size_t starts[3] = {name.size() - fields, name.size() - 32, name.size() - 16};
    for (int field = 0; field < 3; ++field) {
        values[field] = 0;
        for (size_t i = 0; i < 16; ++i) {
            wchar_t c = name[starts[field] + i];
            int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
            if (digit < 0)
                return false;
            values[field] = values[field] << 4 | static_cast<uint64_t>(digit);
        }
    }
    return true;
}

TEST(PackageLockName, TwoFoldersAreToldApartByTheirWholeIdentity)
{
    // What tells two folders apart is all of the volume's serial and all 128
    // bits of the folder's ID: each name gives them back, bit for bit, so
    // folders that differ in any bit (a neighbouring ID, only in the high
    // half as ReFS's can, the same digits in another field) never share a
    // name. The lock and the mark of one folder differ only in their kind.
    struct identity {
        uint64_t serial, high, low;
    } const identities[] = {
        {1, 0, 2},          {1, 0, 3},          {2, 0, 2},           {1, 1, 2},
        {0x12, 0, 0x1200},  {0, 0x12, 0},       {0x12, 0, 0},        {0x8000000000000000, 0, 1},
        {1, 0x8000000000000000, 0}, {UINT64_MAX, UINT64_MAX, UINT64_MAX - 1},
    };
    for (const identity& one : identities) {
        for (package_name_kind kind : {PACKAGE_LOCK, PACKAGE_SETUP_MARK}) {
            const std::wstring name = name_of(one.serial, one.high, one.low, kind);
            uint64_t values[3] = {};
            ASSERT_TRUE(identity_in(name, values)) << std::string(name.begin(), name.end());
            EXPECT_EQ(values[0], one.serial);
            EXPECT_EQ(values[1], one.high);
            EXPECT_EQ(values[2], one.low);
        }
        const std::wstring lock = name_of(one.serial, one.high, one.low, PACKAGE_LOCK);
        const std::wstring mark = name_of(one.serial, one.high, one.low, PACKAGE_SETUP_MARK);
        EXPECT_NE(lock, mark);
        EXPECT_EQ(lock.substr(lock.size() - 49), mark.substr(mark.size() - 49));
    }
}

std::wstring path_name_of(const wchar_t* path, package_name_kind kind = PACKAGE_LOCK,
                          size_t count = PACKAGE_LOCK_NAME_UNITS)
{
    wchar_t name[PACKAGE_LOCK_NAME_UNITS + 8];
    std::fill(std::begin(name), std::end(name), L'?');
    package_path_lock_name(name, count, kind, path);
    return name;
}

TEST(PackageLockName, ARoomTooSmallGivesAnEmptyName)
{
    EXPECT_EQ(name_of(1, 0, 2, PACKAGE_LOCK, PACKAGE_LOCK_NAME_UNITS - 1), L"");
    EXPECT_EQ(path_name_of(L"\\\\?\\C:\\GAMES", PACKAGE_LOCK, PACKAGE_LOCK_NAME_UNITS - 1), L"");
}

TEST(PackagePathLockName, OnePathOneNameAndNeverAnIdentitysName)
{
    // For a folder whose identity cannot be read: the same path always gives
    // the same name; paths that differ in one unit, in their length, in a
    // unit's high byte or only in the order of two units give others; the
    // lock and the mark of a path differ in their kind alone; and no name has
    // the shape of an identity's, whose fields are all hexadecimal digits.
    const wchar_t* const paths[] = {
        L"\\\\?\\C:\\GAMES\\KESTRUNE ZORIZU",
        L"\\\\?\\C:\\GAMES\\KESTRUNE ZORIZV",
        L"\\\\?\\C:\\GAMES\\KESTRUNE ZORIZU\\",
        L"\\\\?\\C:\\GAMES\\KESTRUNE ZORIUZ",
        L"\\\\?\\D:\\GAMES\\KESTRUNE ZORIZU",
        L"\\\\?\\C:\\GAMES\\J\u00D6RG \u2713 \u65E5\u672C",
        L"\\\\?\\C:\\GAMES\\J\u01D6RG \u2713 \u65E5\u672C",
        L"\\\\?\\UNC\\SERVER\\SHARE\\KESTRUNE ZORIZU",
        L"",
    };
    std::vector<std::wstring> names;
    for (const wchar_t* path : paths) {
        const std::wstring lock = path_name_of(path);
        const std::wstring mark = path_name_of(path, PACKAGE_SETUP_MARK);
        EXPECT_EQ(lock, path_name_of(path));
        EXPECT_EQ(lock, L"Global\\KestruneZorizuPackage-Path-" + lock.substr(lock.size() - 32));
        EXPECT_EQ(mark, L"Global\\KestruneZorizuPackageSetup-Path-" + lock.substr(lock.size() - 32));
        EXPECT_LT(mark.size(), PACKAGE_LOCK_NAME_UNITS);
        uint64_t values[3] = {};
        EXPECT_FALSE(identity_in(lock, values));
        names.push_back(lock);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "two paths share a name";
}

}  // namespace
