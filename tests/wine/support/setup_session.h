// Running the setup child in-process, the way the setup window will: a hidden
// window of the calling thread stands in as g_win, and what the reader posts
// to it is collected: each progress report is taken from the slot as the
// reader posts for it, so the reader posts for the next one too and every
// report is seen, in order.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/package.h"

struct progress_update {
    WPARAM value;  // as reported: the number widened with its sign
    std::wstring text;
    bool has_text;  // the report had a text
};

class setup_session {
public:
    // Lays the setup state over the package: layout, game folder, a new
    // game\setup.log as g_log, the window as g_win, the flags reset.
    explicit setup_session(const temp_package& package);
    // Ends whatever still runs in the job, waits a bounded time for the
    // reader's last post (the test program ends when it does not come), then
    // closes and resets the setup state, and puts back the system calls.
    ~setup_session();
    setup_session(const setup_session&) = delete;
    setup_session& operator=(const setup_session&) = delete;

    HWND window() const { return window_; }
    // Pumps the thread's messages until WM_SETUP_EXITED or timeout_ms; true when it came.
    bool wait_for_exit(unsigned timeout_ms);

    std::vector<progress_update> progress;
    std::optional<DWORD> exit_code;
    bool progress_after_exit = false;  // a report was posted after the end report

    // Where the session's post goes on to: PostMessageW, or a test's post
    // that refuses some. Back to PostMessageW at the session's end.
    static BOOL(WINAPI* forward_post)(HWND, UINT, WPARAM, LPARAM);

private:
    static BOOL WINAPI post(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void take(const MSG& message);
    HWND window_ = nullptr;
    bool exit_posted_ = false;
    static setup_session* current_;
};
