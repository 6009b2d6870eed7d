// A setup window opened in the test's own thread, in a package whose game
// executable and setup folder exist, with the means to drive it: delivering
// posted messages, pumping with a bound, and reading what the window shows.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "setup/setup_state.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/replaced_call.h"
#include "support/setup_texts.h"

// What the user sees of the window.
struct window_view {
    std::wstring heading;
    std::wstring status;
    int bar;
    bool cancel_shown, cancel_enabled;
    bool close_shown;
    bool launch_shown;

    bool operator==(const window_view& o) const
    {
        return heading == o.heading && status == o.status && bar == o.bar && cancel_shown == o.cancel_shown &&
               cancel_enabled == o.cancel_enabled && close_shown == o.close_shown &&
               launch_shown == o.launch_shown;
    }
};
void PrintTo(const window_view& view, std::ostream* out);

// The views of the state table (running: with the last status and position).
window_view starting_view();
window_view running_view(const std::wstring& status, int bar);
window_view removing_view();
window_view ready_view();

class SetupWindowTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a new window for the current g_heading into g_win.
    void open_window();
    // Posts the message to g_win and dispatches exactly it; false when it did not arrive.
    bool deliver(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    bool deliver_command(int id) { return deliver(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    // As the reader reports: stores value and a copy of text (null: none) in
    // the progress slot, then delivers WM_SETUP_PROGRESS.
    bool deliver_progress(int value, const wchar_t* text = nullptr);
    // Presses Cancel and answers the stop question that follows with button.
    seen_notice cancel_and_answer(int button);
    // Dispatches what is queued; notes WM_QUIT.
    void pump();
    // Pumps until done() or timeout_ms passed; returns done().
    bool pump_until(const std::function<bool()>& done, unsigned timeout_ms);
    // As the child start does: from starting to running.
    void start_running() { g_running = true; }
    // From running to ready: the child ends with 0, the removal runs.
    void reach_ready();
    window_view view() const;
    bool quit_posted() const { return quit_posted_; }

    std::unique_ptr<temp_package> package_;

private:
    bool quit_posted_ = false;
};
