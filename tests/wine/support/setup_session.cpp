#include "support/setup_session.h"

#include <cstdlib>

#include "common/install_layout.h"
#include "common/messages.h"
#include "setup/progress_slot.h"
#include "setup/reader.h"
#include "setup/setup_child.h"
#include "setup/setup_state.h"
#include "setup/window_post.h"
#include "support/bounded_thread.h"
#include "support/driver.h"
#include "support/replaced_call.h"

static const wchar_t WINDOW_CLASS[] = L"kz_test_setup_window";

BOOL(WINAPI* setup_session::forward_post)(HWND, UINT, WPARAM, LPARAM) = PostMessageW;
setup_session* setup_session::current_;

// On the reader's thread, in its post: a report taken here leaves the slot
// clean, and a post that is retried finds nothing more to take.
BOOL WINAPI setup_session::post(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (setup_session* session = current_) {
        progress_report report;
        if (message == WM_SETUP_PROGRESS && take_progress(&report)) {
            session->progress.push_back({static_cast<WPARAM>(report.value), report.status ? report.status : L"",
                                         report.status != nullptr});
            free(report.status);
            session->progress_after_exit = session->progress_after_exit || session->exit_posted_;
        } else if (message == WM_SETUP_EXITED) {
            session->exit_posted_ = true;
        }
    }
    return forward_post(window, message, wparam, lparam);
}

setup_session::setup_session(const temp_package& package)
{
    // Wine's desktop process must not start inside the child's job.
    GetDesktopWindow();
    // A launcher started from Explorer has no inheritable standard handles;
    // the test program's (from ctest) would leak into the child.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);

    std::wstring module = package.launcher();
    build_layout(module.c_str(), static_cast<DWORD>(module.size()));
    reset_setup_state();
    CreateDirectoryW(g_game, nullptr);
    std::wstring log = std::wstring(g_game) + L"\\setup.log";
    g_log = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    RegisterClassW(&window_class);  // fails harmlessly when already registered
    window_ = CreateWindowExW(0, WINDOW_CLASS, L"setup test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    g_win = window_;
    current_ = this;
    replace_call(g_system_calls.post_message, post);
}

setup_session::~setup_session()
{
    // The job stays open until the reader's last post: the reader's wait for
    // the setup's end may still use it.
    if (g_job)
        TerminateJobObject(g_job, 1);
    // A reader still at work would use what is closed below.
    if (g_running && !exit_code && !wait_for_exit(10000))
        abandon_test_program("the reader did not report the setup's end");
    close_attempt();
    if (g_log != INVALID_HANDLE_VALUE)
        CloseHandle(g_log);
    g_log = INVALID_HANDLE_VALUE;
    if (IsWindow(window_))
        DestroyWindow(window_);
    g_win = nullptr;
    g_running = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_SETUP_PROGRESS, WM_SETUP_PROGRESS, PM_REMOVE)) {
    }
    put_back_system_calls();
    current_ = nullptr;
    forward_post = PostMessageW;
    reset_progress();
}

void setup_session::take(const MSG& message)
{
    if (message.message == WM_SETUP_PROGRESS) {
        // Taken at its post already (post).
    } else if (message.message == WM_SETUP_EXITED) {
        exit_code = static_cast<DWORD>(message.wParam);
        g_running = false;
    } else {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool setup_session::wait_for_exit(unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    while (!exit_code) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeout_ms)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - elapsed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            take(message);
    }
    note_wait("setup_session::wait_for_exit", GetTickCount() - start, timeout_ms);
    return true;
}

