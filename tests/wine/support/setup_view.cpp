/*
 * Reads and drives the launcher's setup window from outside through window handles and messages,
 * keeping no state between calls. One reading gathers texts, bar position, button states and focus
 * into a snapshot, and waiting repeats such readings until the caller's condition holds. Clicks
 * are posted as command messages, so the test goes on while a modal dialog opens. The file chooser
 * is first found by its title, then given a path and accepted.
 */
#include "support/setup_view.h"

#include <commctrl.h>

#include "support/driver.h"

setup_view read_setup_window(HWND window)
{
    setup_view view;
    if (!IsWindow(window))
        return view;
    view.exists = true;
    view.title = window_text(window);
    // The heading is the first label, the status line the second.
    view.heading = window_text(control_of_class(window, L"Static", 0));
    view.status = window_text(control_of_class(window, L"Static", 1));
    DWORD_PTR position = 0;
    // If the window's thread hangs or does not answer in 5 s, bar keeps its -1, which stays
    // distinct from a real position 0.
    if (SendMessageTimeoutW(control_of_class(window, PROGRESS_CLASSW, 0), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000,
                            &position))
        view.bar = static_cast<int>(position);
    HWND cancel = control_with_id(window, ID_CANCEL_BUTTON);
    HWND launch = control_with_id(window, ID_LAUNCH_BUTTON);
    view.cancel_shown = IsWindowVisible(cancel);
    view.cancel_enabled = IsWindowEnabled(cancel);
    view.close_shown = IsWindowVisible(control_with_id(window, ID_CLOSE_BUTTON));
    view.launch_shown = IsWindowVisible(launch);
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    // Focus belongs to a thread's input state, so GetFocus here would not see the launcher's; the
    // window's own thread is asked instead.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread))
        view.launch_focused = thread.hwndFocus == launch;
    return view;
}

setup_view wait_for_view(HWND window, const std::function<bool(const setup_view&)>& done, unsigned timeout_ms,
                         std::vector<setup_view>* seen)
{
    DWORD start = GetTickCount();
    for (;;) {
        setup_view view = read_setup_window(window);
        if (seen && view.exists)
            seen->push_back(view);
        if (view.exists && done(view)) {
            // The texts are read without the window's thread, so a view can
            // catch a handler halfway (bar moved, status not yet). Once the
            // thread answers a message, that handler is over: read again.
            DWORD_PTR ignored;
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
            setup_view settled = read_setup_window(window);
            // A window that closed meanwhile ends the wait too; if the condition no longer holds,
            // polling goes on.
            if (!settled.exists || done(settled)) {
                note_wait("wait_for_view", GetTickCount() - start, timeout_ms);
                return settled;
            }
        }
        // Checked after the reading, so even a timeout of 0 reads once. On timeout the view
        // returned does not satisfy done, so callers must check it.
        if (!view.exists || GetTickCount() - start > timeout_ms)
            return view;
        Sleep(5);
    }
}

void click_button(HWND window, int id)
{
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control_with_id(window, id)));
}

HWND wait_for_titled_dialog(DWORD process_id, const std::wstring& title, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    do {
        for (HWND dialog : windows_of(process_id, L"#32770"))
            if (IsWindowVisible(dialog) && window_text(dialog) == title) {
                note_wait("wait_for_titled_dialog", GetTickCount() - start, timeout_ms);
                return dialog;
            }
        Sleep(20);
    } while (GetTickCount() - start < timeout_ms);
    return nullptr;
}

void choose_in_file_chooser(HWND chooser, const std::wstring& path)
{
    // The name box: an Edit inside the ComboBox inside ComboBoxEx32, all id 1148.
    HWND box = control_with_id(chooser, 1148);
    HWND combo = control_of_class(box, L"ComboBox");
    HWND edit = control_of_class(combo ? combo : box, L"Edit");
    if (!edit)
        edit = box;
    // Sent, not posted: the system carries the text across processes only for a sent message, and
    // the name must be in place before Open is pressed.
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control_with_id(chooser, IDOK)));
}
