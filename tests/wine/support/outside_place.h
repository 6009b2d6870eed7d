// A place outside the package that links in setup\ lead to: a removal must
// leave every file there as it was.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "support/package.h"

struct outside_place {
    temp_package folder{L"outside ✓ 日本"};
    outside_place()
    {
        folder.write(L"shared\\runtime.dll", "shared runtime");
        folder.write(L"shared\\deep\\notes.txt", "notes");
        folder.write(L"saves\\slot1.sav", "a save");
        folder.write(L"single.txt", "single");
        folder.make_read_only(L"single.txt");
    }
    // Every file is still there with its bytes, and nothing was changed.
    void expect_untouched() const
    {
        EXPECT_EQ(folder.read(L"shared\\runtime.dll"), "shared runtime");
        EXPECT_EQ(folder.read(L"shared\\deep\\notes.txt"), "notes");
        EXPECT_EQ(folder.read(L"saves\\slot1.sav"), "a save");
        EXPECT_EQ(folder.read(L"single.txt"), "single");
        EXPECT_NE(GetFileAttributesW(folder.path(L"single.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
            << "the target of a link must keep its attributes";
    }
};
