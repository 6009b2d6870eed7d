// In-process tests of the setup window as it opens: its class, size and
// position, the six controls, their font and layout at the window's DPI, a
// change of DPI, a second attempt, and screenshots of every state.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/messages.h"
#include "setup_window_fixture.h"
#include "support/driver.h"
#include "support/monitor_dpi.h"
#include "support/screenshot.h"
#include "window/setup_window.h"
#include "window/window_geometry.h"

namespace {

constexpr DWORD WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

RECT client_rect_of(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void expect_placed(HWND control, layout_control where, int dpi, const char* name)
{
    pixel_rect want = control_rect(where, dpi);
    RECT got = client_rect_of(control);
    EXPECT_EQ(got.left, want.x) << name;
    EXPECT_EQ(got.top, want.y) << name;
    EXPECT_EQ(got.right - got.left, want.width) << name;
    EXPECT_EQ(got.bottom - got.top, want.height) << name;
}

void expect_all_placed(int dpi)
{
    expect_placed(g_setup_window.head, LAYOUT_HEAD, dpi, "heading");
    expect_placed(g_setup_window.status, LAYOUT_STATUS, dpi, "status");
    expect_placed(g_setup_window.bar, LAYOUT_BAR, dpi, "bar");
    expect_placed(g_setup_window.cancel, LAYOUT_CANCEL, dpi, "Cancel");
    expect_placed(g_setup_window.launch, LAYOUT_LAUNCH, dpi, "Launch Game");
    expect_placed(g_setup_window.close, LAYOUT_CLOSE, dpi, "Close Setup");
}

std::vector<HWND> six_controls() { return {g_setup_window.head, g_setup_window.status, g_setup_window.bar, g_setup_window.cancel, g_setup_window.close, g_setup_window.launch}; }

LOGFONTW message_font(UINT dpi)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    return metrics.lfMessageFont;
}

using SetupWindowOpen = SetupWindowTest;

TEST_F(SetupWindowOpen, CreatesTheSixControlsOfTheTable)
{
    struct control_row {
        HWND handle;
        const wchar_t* class_name;
        const wchar_t* text;
        DWORD style;
        int id;
        bool visible;
    } const rows[] = {
        {g_setup_window.head, L"Static", FIRST_BUILD_HEADING, 0x50000000, 0, true},
        {g_setup_window.status, L"Static", L"Starting", 0x50004000, 0, true},
        {g_setup_window.bar, L"msctls_progress32", L"", 0x50000000, 0, true},
        {g_setup_window.cancel, L"Button", L"Cancel", 0x50010000, ID_CANCEL, true},
        {g_setup_window.close, L"Button", L"Close Setup", 0x40010000, ID_CLOSE, false},
        {g_setup_window.launch, L"Button", L"Launch Game", 0x40010001, ID_LAUNCH, false},
    };
    std::vector<HWND> own = controls_of(g_win);
    ASSERT_EQ(own.size(), std::size(rows)) << "six controls, no seventh";
    size_t at = 0;
    for (const control_row& row : rows) {
        SCOPED_TRACE(testing::Message() << "control " << GetDlgCtrlID(row.handle) << " "
                                        << std::string(row.text, row.text + wcslen(row.text)).substr(0, 20));
        EXPECT_EQ(own[at++], row.handle) << "created in the order of the table";
        wchar_t name[64] = L"";
        GetClassNameW(row.handle, name, 64);
        EXPECT_EQ(_wcsicmp(name, row.class_name), 0) << "class";
        wchar_t text[512] = L"";
        GetWindowTextW(row.handle, text, 512);
        EXPECT_STREQ(text, row.text);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(row.handle, GWL_STYLE)), row.style);
        EXPECT_EQ(GetWindowLongW(row.handle, GWL_EXSTYLE) & ~WS_EX_NOPARENTNOTIFY, 0);
        EXPECT_EQ(GetDlgCtrlID(row.handle), row.id);
        EXPECT_EQ(IsWindowVisible(row.handle) != FALSE, row.visible);
        EXPECT_TRUE(IsWindowEnabled(row.handle));
        EXPECT_EQ(GetParent(row.handle), g_win);
    }
    EXPECT_EQ(view(), starting_view());
}

TEST_F(SetupWindowOpen, BarRunsFrom0To100)
{
    EXPECT_EQ(SendMessageW(g_setup_window.bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(g_setup_window.bar, PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(SendMessageW(g_setup_window.bar, PBM_GETPOS, 0, 0), 0);
}

// The window's DPI is its monitor's, which may differ from the system DPI
// (Wine 10 at any LogPixels but 96; Windows after a change of scale): size,
// controls and font all follow the window's.
TEST_F(SetupWindowOpen, IsSizedForItsOwnDpiAndCentred)
{
    UINT dpi = GetDpiForWindow(g_win);
    EXPECT_EQ(dpi, monitor_dpi(g_win)) << "the window has its monitor's DPI (system DPI " << GetDpiForSystem() << ")";
    RECT client;
    GetClientRect(g_win, &client);
    EXPECT_EQ(client.right, client_size(static_cast<int>(dpi)).width);
    EXPECT_EQ(client.bottom, client_size(static_cast<int>(dpi)).height);

    RECT window;
    GetWindowRect(g_win, &window);
    int width = window.right - window.left, height = window.bottom - window.top;
    // The frame is the one AdjustWindowRectExForDpi reckons where the window
    // has the system DPI; Wine 10 draws a window at another DPI with a caption
    // of the system DPI's height.
    if (dpi == GetDpiForSystem()) {
        RECT frame = {0, 0, client.right, client.bottom};
        AdjustWindowRectExForDpi(&frame, WINDOW_STYLE, FALSE, 0, dpi);
        EXPECT_EQ(width, frame.right - frame.left);
        EXPECT_EQ(height, frame.bottom - frame.top);
    }
    EXPECT_EQ(window.left, centred_origin(GetSystemMetrics(SM_CXSCREEN), width));
    EXPECT_EQ(window.top, centred_origin(GetSystemMetrics(SM_CYSCREEN), height));

    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(g_win, GWL_STYLE)) & 0xFFFF0000, WINDOW_STYLE | WS_VISIBLE | WS_CLIPSIBLINGS);
    wchar_t title[64] = L"";
    GetWindowTextW(g_win, title, 64);
    EXPECT_STREQ(title, L"Kestrune Zorizu setup");
    expect_all_placed(static_cast<int>(dpi));
}

TEST_F(SetupWindowOpen, ClassIsTheLauncherClass)
{
    WNDCLASSW wc = {};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"KRLauncher", &wc));
    EXPECT_EQ(wc.style, 0u);
    EXPECT_EQ(wc.lpfnWndProc, wndproc);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_NE(wc.hIcon, nullptr) << "icon 1 of the module";
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
}

TEST_F(SetupWindowOpen, ControlsUseTheMessageFontOfTheDpi)
{
    ASSERT_NE(g_setup_window.font, nullptr);
    for (HWND control : six_controls())
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), g_setup_window.font);
    LOGFONTW used = {};
    ASSERT_EQ(GetObjectW(g_setup_window.font, sizeof used, &used), static_cast<int>(sizeof used));
    LOGFONTW want = message_font(GetDpiForWindow(g_win));
    EXPECT_EQ(used.lfHeight, want.lfHeight);
    EXPECT_STREQ(used.lfFaceName, want.lfFaceName);
}

TEST_F(SetupWindowOpen, ScalingMatchesMulDiv)
{
    for (int dpi : {72, 96, 120, 144, 168, 192, 240, 288})
        for (int units : {0, 1, 7, 14, 16, 26, 90, 110, 122, 160, 216, 334, 354, 428, 460})
            EXPECT_EQ(scale_units(units, dpi), MulDiv(units, dpi, 96)) << units << " at " << dpi;
}

// The size the platform asks for before a move to a monitor of another DPI:
// the layout's client area for that DPI in the frame for that DPI.
TEST_F(SetupWindowOpen, ScaledSizeIsTheClientAreaOfTheDpiInItsFrame)
{
    for (UINT dpi : {96u, 120u, 144u, 192u}) {
        pixel_size client = client_size(static_cast<int>(dpi));
        RECT frame = {0, 0, client.width, client.height};
        AdjustWindowRectExForDpi(&frame, WINDOW_STYLE, FALSE, 0, dpi);
        // What the platform proposes: the window scaled as a whole.
        UINT own = GetDpiForWindow(g_win);
        RECT window;
        GetWindowRect(g_win, &window);
        SIZE size = {MulDiv(window.right - window.left, dpi, own), MulDiv(window.bottom - window.top, dpi, own)};
        EXPECT_EQ(SendMessageW(g_win, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)), TRUE) << dpi;
        EXPECT_EQ(size.cx, frame.right - frame.left) << "width at " << dpi;
        EXPECT_EQ(size.cy, frame.bottom - frame.top) << "height at " << dpi;
        // Where the window's frame is the one reckoned for its DPI (not on
        // Wine 10 at another system DPI), the answer for its own DPI is its size.
        if (dpi == own && own == GetDpiForSystem()) {
            EXPECT_EQ(size.cx, window.right - window.left);
            EXPECT_EQ(size.cy, window.bottom - window.top);
        }
    }
}

// WM_DPICHANGED is sent in-process: Wine sends it never, and from another
// process it arrives without its rectangle. The suggested rectangle scales
// the frame with the client area; the window keeps only its position.
TEST_F(SetupWindowOpen, DpiChangeKeepsTheSuggestedPlaceAndSizesTheClientForTheNewDpi)
{
    const UINT own = GetDpiForWindow(g_win);
    const struct {
        UINT dpi;
        int x, y;
        int extra_width, extra_height;  // how far the suggestion is off the window's size for the DPI
    } changes[] = {
        {own == 144 ? 96u : 144u, 10, 20, 37, 61},
        {120, 200, 150, -40, -25},
        {192, -30, 5, 0, 0},
        {own, 100, 100, 12, 9},
    };
    UINT previous = own;
    for (const auto& change : changes) {
        SCOPED_TRACE(testing::Message() << "from " << previous << " to " << change.dpi << " DPI");
        HFONT old_font = g_setup_window.font;
        SIZE scaled = scaled_size(change.dpi);
        RECT suggested = {change.x, change.y, change.x + scaled.cx + change.extra_width,
                          change.y + scaled.cy + change.extra_height};
        SendMessageW(g_win, WM_DPICHANGED, MAKEWPARAM(change.dpi, change.dpi), reinterpret_cast<LPARAM>(&suggested));

        RECT window, client;
        GetWindowRect(g_win, &window);
        GetClientRect(g_win, &client);
        EXPECT_EQ(window.left, suggested.left);
        EXPECT_EQ(window.top, suggested.top);
        EXPECT_EQ(client.right, client_size(static_cast<int>(change.dpi)).width);
        EXPECT_EQ(client.bottom, client_size(static_cast<int>(change.dpi)).height);

        EXPECT_NE(g_setup_window.font, old_font);
        EXPECT_EQ(GetObjectType(old_font), 0u) << "the old font is deleted";
        for (HWND control : six_controls())
            EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), g_setup_window.font);
        LOGFONTW used = {};
        GetObjectW(g_setup_window.font, sizeof used, &used);
        EXPECT_EQ(used.lfHeight, message_font(change.dpi).lfHeight);
        EXPECT_NE(used.lfHeight, message_font(previous).lfHeight);
        expect_all_placed(static_cast<int>(change.dpi));
        previous = change.dpi;
    }
}

TEST_F(SetupWindowOpen, SecondAttemptMakesEverythingAnewButTheClass)
{
    std::vector<HWND> first = six_controls();
    HFONT first_font = g_setup_window.font;
    DestroyWindow(g_win);
    pump();
    EXPECT_TRUE(quit_posted());
    for (HWND control : first)
        EXPECT_FALSE(IsWindow(control));
    EXPECT_NE(GetObjectType(first_font), 0u) << "the font outlives its window";

    reset_setup_state();
    wcscpy(g_heading, L"Updating the game to port version 2.0.");
    open_window();
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(IsWindow(six_controls()[i])) << i;
        EXPECT_NE(six_controls()[i], first[i]) << i;
    }
    wchar_t heading[512] = L"";
    GetWindowTextW(g_setup_window.head, heading, 512);
    EXPECT_STREQ(heading, L"Updating the game to port version 2.0.");
    EXPECT_EQ(GetObjectType(first_font), 0u) << "deleted at the first layout of the new window";
    EXPECT_NE(g_setup_window.font, first_font);
    WNDCLASSW wc = {};
    EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"KRLauncher", &wc));
}

// Screenshots of each state for a person to look at, named by the system DPI
// of the run and the state. The check here is only that the window painted:
// text pixels in the heading, where the window's DPI puts it.
TEST_F(SetupWindowOpen, ScreenshotsOfEveryState)
{
    UINT dpi = GetDpiForSystem();
    int window_dpi = static_cast<int>(GetDpiForWindow(g_win));
    std::wstring folder = screenshot_folder();
    auto shoot = [&](const wchar_t* state) {
        SetForegroundWindow(g_win);
        screenshot image = capture_window(g_win);
        ASSERT_GT(image.width, 0);
        ASSERT_TRUE(save_png(image, folder + L"\\window-" + std::to_wstring(dpi) + L"-" + state + L".png"));
        RECT client = {0, 0, 0, 0};
        MapWindowPoints(g_win, nullptr, reinterpret_cast<POINT*>(&client), 1);
        RECT window;
        GetWindowRect(g_win, &window);
        pixel_rect head = control_rect(LAYOUT_HEAD, window_dpi);
        int dark = 0;
        for (int y = head.y; y < head.y + head.height; ++y)
            for (int x = head.x; x < head.x + head.width; ++x) {
                uint32_t p = image.at(client.left - window.left + x, client.top - window.top + y);
                if (((p >> 16) & 0xFF) < 96 && ((p >> 8) & 0xFF) < 96 && (p & 0xFF) < 96)
                    ++dark;
            }
        EXPECT_GT(dark, 50) << "heading text painted in state " << std::string(state, state + wcslen(state));
    };
    shoot(L"1-starting");
    start_running();
    deliver_progress(42, L"Copying the game files from the disc image");
    shoot(L"2-running");
    ASSERT_TRUE(deliver(WM_SETUP_EXITED, 0, 0));
    shoot(L"3-removing");
    ASSERT_TRUE(pump_until([] { return g_ready; }, 10000));
    shoot(L"4-ready");
}

}  // namespace
