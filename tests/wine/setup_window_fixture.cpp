/*
 * Drives a real setup window from the test's own thread and turns what its controls show into a
 * window_view that can be compared and printed. SetUp builds the package and its layout, takes the
 * lock, sets the heading and only then opens the window; TearDown ends the window and the cleanup
 * before it lets the package go. In between, deliver dispatches a single chosen message, while
 * pump and pump_until work through whatever is queued. Progress through the states is read from
 * the globals g_running and g_ready, which the tests share with the setup code.
 */
#include "setup_window_fixture.h"

#include <commctrl.h>

#include <cwchar>

#include "common/install_layout.h"
#include "common/messages.h"
#include "launcher/setup_path.h"
#include "package/package.h"
#include "setup/progress_slot.h"
#include "setup/window_post.h"
#include "support/package_open.h"
#include "support/replaced_call.h"
#include "window/setup_window.h"

void PrintTo(const window_view& v, std::ostream* out)
{
    auto narrow = [](const std::wstring& text) {
        std::string s;
        // Keeps a failure message on one line and in plain ASCII: "a\nb" prints as "a|b", and a
        // unit of 128 or above as "?".
        for (wchar_t c : text)
            s += c == L'\n' ? '|' : (c < 128 ? static_cast<char>(c) : '?');
        return s;
    };
    *out << "{heading \"" << narrow(v.heading) << "\", status \"" << narrow(v.status) << "\", bar " << v.bar
         << ", cancel " << (v.cancel_shown ? "shown" : "hidden") << (v.cancel_enabled ? "/enabled" : "/disabled")
         << ", close " << (v.close_shown ? "shown" : "hidden") << ", launch " << (v.launch_shown ? "shown" : "hidden")
         << "}";
}

window_view starting_view() { return {FIRST_BUILD_HEADING, L"Starting", 0, true, true, false, false}; }
window_view running_view(const std::wstring& status, int bar) { return {FIRST_BUILD_HEADING, status, bar, true, true, false, false}; }
// Cancel shown but disabled sets this view apart from the running one; TearDown looks for the same
// sign.
window_view removing_view() { return {FIRST_BUILD_HEADING, L"Removing the setup files", 100, true, false, false, false}; }
window_view ready_view() { return {GAME_READY_HEADING, L"Setup complete.", 100, false, false, true, true}; }

static std::wstring text_of(HWND window)
{
    // Text beyond 1023 units is cut, and a window without text gives an empty string.
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return text;
}

window_view SetupWindowTest::view() const
{
    return {text_of(g_setup_window.head),
            text_of(g_setup_window.status),
            static_cast<int>(SendMessageW(g_setup_window.bar, PBM_GETPOS, 0, 0)),
            IsWindowVisible(g_setup_window.cancel) != FALSE,
            IsWindowEnabled(g_setup_window.cancel) != FALSE,
            IsWindowVisible(g_setup_window.close) != FALSE,
            IsWindowVisible(g_setup_window.launch) != FALSE};
}

void SetupWindowTest::SetUp()
{
    reset_setup_state();
    package_ = std::make_unique<temp_package>(L"window");
    package_->write(L"game\\Kestrune Zorizu.exe", "built");
    package_->write(L"setup\\tools\\setup.py", "# setup");
    package_->make_read_only(L"setup\\tools\\setup.py");
    std::wstring launcher = package_->launcher();
    ASSERT_TRUE(build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())));
    // Held as the setup path holds it: the removal runs only under it.
    open_package_anew();
    ASSERT_EQ(take_package(REMOVAL_WAIT_MS), PACKAGE_HELD);
    wcscpy(g_heading, FIRST_BUILD_HEADING);
    open_window();
}

void SetupWindowTest::open_window()
{
    quit_posted_ = false;
    g_win = open_setup_window(GetModuleHandleW(nullptr), L"Kestrune Zorizu setup", &SETUP_PATH_OWNER);
    ASSERT_NE(g_win, nullptr);
    UpdateWindow(g_win);
    pump();
}

void SetupWindowTest::TearDown()
{
    // A removal under way ends first, as in the launcher: the window is not
    // destroyed while removing, and the package folder is not removed twice at once.
    if (g_win && IsWindow(g_win) && !g_running && !g_ready && !IsWindowEnabled(g_setup_window.cancel))
        pump_until([] { return g_ready; }, 10000);
    // A test may have destroyed the window already, so the handle is checked first.
    if (g_win && IsWindow(g_win))
        DestroyWindow(g_win);
    // Messages left over, WM_QUIT among them, would otherwise reach the next test on this thread.
    pump();
    g_win = nullptr;
    let_go_of_package();
    if (g_cleanup) {
        WaitForSingleObject(g_cleanup, 10000);
        CloseHandle(g_cleanup);
        g_cleanup = nullptr;
    }
    put_back_system_calls();
    package_.reset();
}

bool SetupWindowTest::deliver(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!PostMessageW(g_win, message, wparam, lparam))
        return false;
    MSG msg;
    // Filtering on this one message number leaves other queued messages waiting for pump.
    if (!PeekMessageW(&msg, g_win, message, message, PM_REMOVE))
        return false;
    DispatchMessageW(&msg);
    return true;
}

bool SetupWindowTest::deliver_progress(int value, const wchar_t* text)
{
    store_progress(value, text ? _wcsdup(text) : nullptr);
    return deliver(WM_SETUP_PROGRESS);
}

seen_notice SetupWindowTest::cancel_and_answer(int button)
{
    // Must exist before the command is delivered: the dispatch does not return until the question
    // is answered.
    notice_answerer answer(button);
    EXPECT_TRUE(deliver_command(ID_CANCEL));
    return answer.seen();
}

void SetupWindowTest::pump()
{
    MSG msg;
    // Bounded: a window that keeps posting to itself cannot hold the test.
    for (int i = 0; i < 10000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        // PeekMessageW returns WM_QUIT like any other message, so it has to be recognised here.
        if (msg.message == WM_QUIT) {
            quit_posted_ = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool SetupWindowTest::pump_until(const std::function<bool()>& done, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    while (!done() && GetTickCount() - start < timeout_ms) {
        // Waking after 20 ms at the latest lets done() notice a change that came without a
        // message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        pump();
    }
    return done();
}

// A failed assertion leaves only this method, so the calling test goes on unless it checks for the
// failure.
void SetupWindowTest::reach_ready()
{
    start_running();
    ASSERT_TRUE(deliver(WM_SETUP_EXITED, 0, 0));
    ASSERT_TRUE(pump_until([] { return g_ready; }, 10000));
}
