// Running the setup child in-process, the way the setup window will: a hidden
// window of the calling thread stands in as g_win, and the messages that the
// reader posts to it are collected.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/package.h"

struct progress_update {
    WPARAM value;  // as posted: the number widened with its sign
    std::wstring text;
    bool has_text;  // lParam was not 0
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
    bool progress_after_exit = false;

private:
    void take(const MSG& message);
    HWND window_ = nullptr;
};
