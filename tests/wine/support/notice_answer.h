// Answering a notice shown by the test's own thread: a helper thread waits for
// the dialog, records what it shows, then presses a button, and keeps pressing
// until the call that showed it has returned. Every wait is bounded: a notice
// that never comes, or one that a press does not end, fails the test instead of
// holding the whole program until ctest's time limit.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

struct seen_notice {
    bool found = false;
    HWND dialog = nullptr;
    bool gone = false;         // the dialog ended after the press
    bool message_box = false;  // the fallback rather than a task dialog
    HWND owner = nullptr;
    std::wstring title;
    std::wstring text;
    std::vector<int> buttons;  // visible buttons, in window order
    int default_button = 0;    // the button drawn as the default one
};

// How long the dialog may take to come, and the call to return after the press.
constexpr unsigned NOTICE_BOUND_MS = 10000;

class notice_answerer {
public:
    // Starts waiting for a dialog of this process, to press button. while_open,
    // if given, runs first with the dialog still open; the button is pressed
    // only if the dialog is still there then. If the call has not returned
    // NOTICE_BOUND_MS after that (or no dialog came in that time), the helper
    // ends every dialog of this process until it returns, and seen() fails the
    // test; after a minute more it ends the program with a message.
    explicit notice_answerer(int button, std::function<void(HWND)> while_open = nullptr);
    // As seen(), without its checks (a test that stopped early).
    ~notice_answerer();
    notice_answerer(const notice_answerer&) = delete;
    notice_answerer& operator=(const notice_answerer&) = delete;

    // Call once the call that showed the notice has returned: stops the helper
    // and returns what it saw. Fails the test when the call returned only
    // because the helper had to end the dialogs.
    const seen_notice& seen();

private:
    void answer(int button, const std::function<void(HWND)>& while_open);
    void stop();

    HANDLE returned_;  // set once the call returned
    bool rescued_ = false;
    seen_notice seen_;
    std::thread thread_;  // last: it starts at once and uses the members above
};

// Records what a dialog shows.
seen_notice read_notice(HWND dialog);
// The same, once the dialog has set itself up: its title and text are there
// (waited for, up to 5 s: a loaded machine can show it before), then a moment
// for focus and the default button.
seen_notice read_settled_notice(HWND dialog);
