// The setup window opened by a process started at another system DPI (the
// LogPixels value of the prefix), looked at from outside; then the whole
// in-process window suite run again at that DPI, which also leaves its
// screenshots for that DPI. Runs alone: LogPixels is shared by every process.
//
// The window's DPI is that of the monitor it opens on, which need not be the
// system DPI: Wine 8 gives every process and window the system DPI, Wine 10
// keeps its monitor at 96 whatever LogPixels says, as Windows keeps a monitor
// at its own scale after a change of the system's. Either way the client area
// and every control must be those of the window's DPI. The probe says which
// DPIs it sees (probe_props.h): Wine 8 answers GetDpiForWindow from another
// process with the caller's own DPI.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <string>

#include "support/driver.h"
#include "support/package.h"
#include "support/probe_props.h"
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

// What the probe has published of its own view; 0 until it has.
UINT published(HWND window, const wchar_t* name)
{
    return static_cast<UINT>(reinterpret_cast<UINT_PTR>(GetPropW(window, name)));
}

class WindowAtSystemDpi : public testing::TestWithParam<DWORD> {
protected:
    // Physical pixels, as the probe sees its own window, whatever DPI the
    // window has.
    void SetUp() override { SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2); }
};

TEST_P(WindowAtSystemDpi, ClientAndEveryControlHaveTheWindowsDpi)
{
    const DWORD set_dpi = GetParam();
    system_dpi setting(set_dpi);
    std::wstring probe = windows_path(KZ_WINDOW_PROBE_EXE);
    child_process process(probe, quoted_command(probe, L""), L"");
    ASSERT_TRUE(process.started());
    HWND window = wait_for_window(process.id(), L"KRLauncher", 10000);
    ASSERT_NE(window, nullptr);
    DWORD start = GetTickCount();
    while (!published(window, PROBE_MONITOR_DPI) && GetTickCount() - start < 10000)
        Sleep(20);
    const UINT system = published(window, PROBE_SYSTEM_DPI);
    const UINT monitor = published(window, PROBE_MONITOR_DPI);
    const UINT dpi = published(window, PROBE_WINDOW_DPI);
    std::cout << "LogPixels " << set_dpi << ": the probe's system DPI " << system << ", its monitor's " << monitor
              << ", its window's " << dpi << "\n";
    EXPECT_EQ(system, set_dpi) << "the probe started at the system DPI set";
    EXPECT_EQ(dpi, monitor) << "the window has the DPI of its monitor";

    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, client_size(static_cast<int>(dpi)).width) << "client width at DPI " << dpi;
    EXPECT_EQ(client.bottom, client_size(static_cast<int>(dpi)).height) << "client height at DPI " << dpi;
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, centred_origin(GetSystemMetrics(SM_CXSCREEN), frame.right - frame.left));
    EXPECT_EQ(frame.top, centred_origin(GetSystemMetrics(SM_CYSCREEN), frame.bottom - frame.top));

    // The six controls in the order they are made.
    const struct {
        layout_control where;
        const char* name;
    } controls[] = {
        {LAYOUT_HEAD, "heading"}, {LAYOUT_STATUS, "status"},     {LAYOUT_BAR, "bar"},
        {LAYOUT_CANCEL, "Cancel"}, {LAYOUT_CLOSE, "Close Setup"}, {LAYOUT_LAUNCH, "Launch Game"},
    };
    std::vector<HWND> own = controls_of(window);
    ASSERT_EQ(own.size(), std::size(controls));
    for (size_t i = 0; i < own.size(); ++i) {
        const auto& c = controls[i];
        HWND control = own[i];
        pixel_rect want = control_rect(c.where, static_cast<int>(dpi));
        RECT got = placed(control);
        EXPECT_EQ(got.left, want.x) << c.name << " at DPI " << dpi;
        EXPECT_EQ(got.top, want.y) << c.name << " at DPI " << dpi;
        EXPECT_EQ(got.right - got.left, want.width) << c.name << " at DPI " << dpi;
        EXPECT_EQ(got.bottom - got.top, want.height) << c.name << " at DPI " << dpi;
    }

    PostMessageW(window, WM_CLOSE, 0, 0);  // still starting: it closes
    EXPECT_EQ(process.wait(5000), std::optional<DWORD>(0));
}

INSTANTIATE_TEST_SUITE_P(Dpis, WindowAtSystemDpi, testing::Values(DWORD(96), DWORD(120), DWORD(144)),
                         [](const testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

class WindowSuiteAtSystemDpi : public testing::TestWithParam<DWORD> {};

TEST_P(WindowSuiteAtSystemDpi, Passes)
{
    system_dpi setting(GetParam());
    std::wstring suite = windows_path(KZ_WINDOW_TESTS_EXE);
    child_process process(suite, quoted_command(suite, L"--gtest_brief=1"), L"");
    ASSERT_TRUE(process.started());
    EXPECT_EQ(process.wait(120000), std::optional<DWORD>(0))
        << "window_tests at " << GetParam() << " DPI; run it alone to see why";
}

INSTANTIATE_TEST_SUITE_P(Dpis, WindowSuiteAtSystemDpi, testing::Values(DWORD(120), DWORD(144)),
                         [](const testing::TestParamInfo<DWORD>& info) { return std::to_string(info.param); });

}  // namespace
