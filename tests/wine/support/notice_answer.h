// Answering a notice shown by the test's own thread: a helper thread waits for
// the dialog, records what it shows, then presses a button.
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

class notice_answerer {
public:
    // Starts waiting (up to 10 s) for a dialog of this process, to press
    // button. while_open, if given, runs first with the dialog still open; the
    // button is pressed only if the dialog is still there then.
    explicit notice_answerer(int button, std::function<void(HWND)> while_open = nullptr);
    ~notice_answerer();
    notice_answerer(const notice_answerer&) = delete;
    notice_answerer& operator=(const notice_answerer&) = delete;

    // Waits for the helper thread and returns what it saw.
    const seen_notice& seen();

private:
    std::thread thread_;
    seen_notice seen_;
};

// Records what a dialog shows.
seen_notice read_notice(HWND dialog);
