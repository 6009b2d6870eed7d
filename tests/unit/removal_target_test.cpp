#include "package/removal_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());  // the cases are ASCII
}

TEST(RemovalTarget, IsBesideTheSetupFolderInTheSystemsForm)
{
    struct target_case {
        const wchar_t* root;
        const wchar_t* target;
    } const cases[] = {
        {L"\\\\?\\C:\\", L"\\??\\C:\\setup.removing"},  // a drive's root, as the final path gives it
        {L"\\\\?\\C:", L"\\??\\C:\\setup.removing"},
        {L"\\\\?\\C:\\Games\\Kestrune Zorizu", L"\\??\\C:\\Games\\Kestrune Zorizu\\setup.removing"},
        {L"\\\\?\\C:\\Games\\KZ\\", L"\\??\\C:\\Games\\KZ\\setup.removing"},
        {L"\\\\?\\UNC\\server\\share\\", L"\\??\\UNC\\server\\share\\setup.removing"},  // a share's root
        {L"\\\\?\\UNC\\server\\share\\Games\\KZ", L"\\??\\UNC\\server\\share\\Games\\KZ\\setup.removing"},
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\",
         L"\\??\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\setup.removing"},
    };
    for (const target_case& c : cases) {
        wchar_t to[128];
        size_t length = removing_target(c.root, L"setup.removing", to, 128);
        EXPECT_EQ(narrow(to), narrow(c.target)) << narrow(c.root);
        EXPECT_EQ(length, std::wstring(c.target).size()) << narrow(c.root);
    }
}

TEST(RemovalTarget, RefusesWhatItCannotBuildWhole)
{
    const wchar_t* const refused[] = {
        L"C:\\Games\\KZ",             // not the \\?\ form: the rename would take it as relative
        L"\\\\.\\C:\\Games",           // a device path
        L"\\\\?\\",                    // nothing after the prefix
        L"\\\\?\\\\",
        L"",
    };
    for (const wchar_t* root : refused) {
        wchar_t to[64] = L"junk";
        EXPECT_EQ(removing_target(root, L"setup.removing", to, 64), 0u) << narrow(root);
        EXPECT_EQ(to[0], L'\0') << narrow(root);
    }
    // \??\C:\KZ\setup.removing is 24 units: it needs 25 with the terminator.
    wchar_t exact[25];
    EXPECT_EQ(removing_target(L"\\\\?\\C:\\KZ", L"setup.removing", exact, 25), 24u);
    EXPECT_EQ(narrow(exact), "\\??\\C:\\KZ\\setup.removing");
    wchar_t short_by_one[24];
    EXPECT_EQ(removing_target(L"\\\\?\\C:\\KZ", L"setup.removing", short_by_one, 24), 0u);
    EXPECT_EQ(short_by_one[0], L'\0');
}

}  // namespace
