#include "support/notice_answer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/driver.h"
#include "support/margins.h"

// How long the helper goes on ending dialogs of a call that does not return.
constexpr unsigned RESCUE_MS = 60000;
// How long a notice may take to show its title and text once it is there.
constexpr unsigned SETTLE_BOUND_MS = 5000;

seen_notice read_notice(HWND dialog)
{
    seen_notice seen;
    seen.found = dialog != nullptr;
    seen.dialog = dialog;
    if (!dialog)
        return seen;
    seen.message_box = control_with_id(dialog, 0xFFFF) != nullptr;
    seen.owner = GetWindow(dialog, GW_OWNER);
    seen.title = window_text(dialog);
    seen.text = notice_text(dialog);
    seen.buttons = dialog_buttons(dialog);
    for (int id : seen.buttons) {
        LONG style = GetWindowLongW(control_with_id(dialog, id), GWL_STYLE);
        if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            seen.default_button = id;
    }
    return seen;
}

// True once the keyboard focus of the dialog's thread is on the dialog or
// one of its controls: it has finished setting itself up.
static bool focus_inside(HWND dialog)
{
    GUITHREADINFO info = {sizeof info};
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || !info.hwndFocus)
        return false;
    return info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus);
}

// Read once its title, text and buttons are there, the focus is in it, and
// two reads in a row agree: not after a guess at how long the dialog takes
// to set itself up.
seen_notice read_settled_notice(HWND dialog)
{
    DWORD start = GetTickCount();
    seen_notice last = read_notice(dialog);
    while (dialog && IsWindow(dialog) && GetTickCount() - start < SETTLE_BOUND_MS) {
        Sleep(20);
        seen_notice now = read_notice(dialog);
        const bool whole =
            !now.title.empty() && !now.text.empty() && !now.buttons.empty() && focus_inside(dialog);
        if (whole && now.title == last.title && now.text == last.text && now.buttons == last.buttons &&
            now.default_button == last.default_button && now.owner == last.owner) {
            note_wait("notice settle (whole, focused, read the same twice)", GetTickCount() - start,
                      SETTLE_BOUND_MS);
            return now;
        }
        last = now;
    }
    return read_notice(dialog);
}

// The event is manual-reset: once set it satisfies every later wait, however many the helper still
// makes.
notice_answerer::notice_answerer(int button, std::function<void(HWND)> while_open)
    : returned_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_([this, button, while_open] { answer(button, while_open); })
{
}

void notice_answerer::answer(int button, const std::function<void(HWND)>& while_open)
{
    auto returned_within = [this](unsigned ms) { return WaitForSingleObject(returned_, ms) == WAIT_OBJECT_0; };
    DWORD start = GetTickCount();
    HWND dialog = nullptr;
    while (!dialog && GetTickCount() - start < NOTICE_BOUND_MS) {
        if (returned_within(20))
            return;
        dialog = wait_for_dialog(GetCurrentProcessId(), 0);
    }
    if (dialog) {
        note_wait("notice_answerer: the dialog", GetTickCount() - start, NOTICE_BOUND_MS);
        seen_ = read_settled_notice(dialog);
        if (while_open)
            while_open(dialog);
        // Pressed again while it stays: a press that came too early is not lost.
        DWORD pressed = GetTickCount();
        for (DWORD last = 0; IsWindow(dialog) && GetTickCount() - pressed < NOTICE_BOUND_MS;) {
            if (last == 0 || GetTickCount() - last >= 1000) {
                press(dialog, button);
                last = GetTickCount();
            }
            if (returned_within(20))
                break;
        }
        seen_.gone = !IsWindow(dialog);
        if (seen_.gone)
            note_wait("notice_answerer: gone after the press", GetTickCount() - pressed, NOTICE_BOUND_MS);
        if (returned_within(seen_.gone ? NOTICE_BOUND_MS : 0))
            return;
    }
    // The call still has not returned: end whatever dialog holds it.
    rescued_ = true;
    const int answers[] = {button, IDOK, IDCANCEL, IDNO};
    DWORD rescue = GetTickCount();
    for (int round = 0; !returned_within(200); ++round) {
        if (GetTickCount() - rescue > RESCUE_MS) {
            fprintf(stderr, "notice_answerer: the call that showed a notice has not returned after %u s of "
                            "ending its dialogs; ending the test program\n",
                    RESCUE_MS / 1000);
            fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        for (HWND open : windows_of(GetCurrentProcessId(), L"#32770")) {
            if (round % 5 == 4)
                PostMessageW(open, WM_CLOSE, 0, 0);
            else
                press(open, answers[round % 4]);
        }
    }
}

void notice_answerer::stop()
{
    // Set before joining, or the helper would go on waiting. A second stop(), from the destructor
    // after seen(), finds nothing to join.
    SetEvent(returned_);
    if (thread_.joinable())
        thread_.join();
}

notice_answerer::~notice_answerer()
{
    stop();
    CloseHandle(returned_);
}

const seen_notice& notice_answerer::seen()
{
    stop();
    if (rescued_)
        ADD_FAILURE() << (seen_.found ? "the call did not return within " : "no dialog came within ")
                      << NOTICE_BOUND_MS << " ms" << (seen_.found ? " of the press" : "")
                      << ": the helper had to end the dialogs";
    return seen_;
}
