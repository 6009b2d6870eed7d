// The setup window opened by a process started at another system DPI (the
// LogPixels value of the prefix), looked at from outside; then the whole
// in-process window suite run again at that DPI, which also leaves its
// screenshots for that DPI. Runs alone: LogPixels is shared by every process.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/driver.h"
#include "support/package.h"
#include "support/system_dpi.h"
#include "window/window_geometry.h"

namespace {

RECT placed(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

struct dpi_case {
    DWORD dpi;
    int client_width, client_height;
};

class WindowAtSystemDpi : public testing::TestWithParam<dpi_case> {};

TEST_P(WindowAtSystemDpi, HasTheClientAreaOfThatDpi)
{
    const dpi_case& c = GetParam();
    system_dpi setting(c.dpi);
    std::wstring probe = windows_path(KZ_WINDOW_PROBE_EXE);
    child_process process(probe, quoted_command(probe, L""), L"");
    ASSERT_TRUE(process.started());
    HWND window = wait_for_window(process.id(), L"KRLauncher", 10000);
    ASSERT_NE(window, nullptr);

    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, c.client_width);
    EXPECT_EQ(client.bottom, c.client_height);
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, centred_origin(GetSystemMetrics(SM_CXSCREEN), frame.right - frame.left));
    EXPECT_EQ(frame.top, centred_origin(GetSystemMetrics(SM_CYSCREEN), frame.bottom - frame.top));

    HWND heading = FindWindowExW(window, nullptr, L"Static", nullptr);
    HWND cancel = FindWindowExW(window, nullptr, L"Button", L"Cancel");
    ASSERT_NE(heading, nullptr);
    ASSERT_NE(cancel, nullptr);
    for (auto [control, where] : {std::pair{heading, LAYOUT_HEAD}, std::pair{cancel, LAYOUT_CANCEL}}) {
        pixel_rect want = control_rect(where, static_cast<int>(c.dpi));
        RECT got = placed(control);
        EXPECT_EQ(got.left, want.x);
        EXPECT_EQ(got.top, want.y);
        EXPECT_EQ(got.right - got.left, want.width);
        EXPECT_EQ(got.bottom - got.top, want.height);
    }

    PostMessageW(window, WM_CLOSE, 0, 0);  // still starting: it closes
    EXPECT_EQ(process.wait(5000), std::optional<DWORD>(0));
}

const dpi_case dpi_cases[] = {
    {96, 460, 160},
    {120, 575, 200},
    {144, 690, 240},
};
INSTANTIATE_TEST_SUITE_P(Dpis, WindowAtSystemDpi, testing::ValuesIn(dpi_cases),
                         [](const testing::TestParamInfo<dpi_case>& info) { return std::to_string(info.param.dpi); });

TEST(WindowSuiteAtSystemDpi, PassesAt144)
{
    system_dpi setting(144);
    std::wstring suite = windows_path(KZ_WINDOW_TESTS_EXE);
    child_process process(suite, quoted_command(suite, L"--gtest_brief=1"), L"");
    ASSERT_TRUE(process.started());
    EXPECT_EQ(process.wait(120000), std::optional<DWORD>(0)) << "window_tests at 144 DPI; run it alone to see why";
}

}  // namespace
