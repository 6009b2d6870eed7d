// Driving programs under test: starting them, waiting with a bound, finding
// their windows and dialogs, reading texts and pressing buttons.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "support/margins.h"

// A started process; terminated (if still running) and closed when destroyed.
class child_process {
public:
    // Starts exe with the full command line (program name included) in folder.
    // counted: inside a job of the test's own, which counts every process of
    // its tree (the game it starts, say) and ends them with it.
    child_process(const std::wstring& exe, const std::wstring& command_line, const std::wstring& folder,
                  bool counted = false);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool started() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }
    // The exit code once the process has ended within timeout_ms; nothing otherwise.
    std::optional<DWORD> wait(unsigned timeout_ms);
    // As wait, looking every few ms meanwhile for a visible top-level window
    // of the process; *window_seen tells whether one showed.
    std::optional<DWORD> wait_seeing_windows(unsigned timeout_ms, bool* window_seen);

    // Started counted only: processes its tree has had, itself included.
    unsigned processes_started() const;
    // Started counted only: true once no process of its tree runs, within timeout_ms
    // (a tree left with only starts Wine cut short is confirmed for 0.5 s more).
    bool tree_ends_within(unsigned timeout_ms) const;
    // Started counted only: the processes of its tree that run, as "name (id, parent id)".
    std::string running_in_tree() const;

private:
    PROCESS_INFORMATION info_ = {};
    HANDLE job_ = nullptr;
};

// Ends the processes whose parent is the process parent_id (a launcher that
// was killed), only those of that file name when one is given, each waited
// for up to 5 s. Returns how many it ended.
int end_children_of(DWORD parent_id, const wchar_t* file_name = nullptr);

// Command line that starts the launcher at path with the given argument text
// (the program name quoted, then one space and the arguments when there are any).
std::wstring quoted_command(const std::wstring& path, const std::wstring& arguments);

// Top-level windows of a process with that class (any class when empty).
std::vector<HWND> windows_of(DWORD process_id, const wchar_t* class_name);
// Polls up to timeout_ms for a visible top-level window of the process with
// that class; null if none came.
HWND wait_for_window(DWORD process_id, const wchar_t* class_name, unsigned timeout_ms);
// The same for a dialog ("#32770"): a notice.
HWND wait_for_dialog(DWORD process_id, unsigned timeout_ms);
// Polls up to timeout_ms for the window to be gone.
bool wait_until_gone(HWND window, unsigned timeout_ms);

// A window's own controls, as its parent lists them (EnumChildWindows), in
// window order; never found by a walk from a child (GetDlgItem, FindWindowEx
// from a child, GW_HWNDNEXT), which Wine 10's server can follow for ever while
// the window is being destroyed (docs/wine-window-end.md). Every driver looks so.
std::vector<HWND> controls_of(HWND parent);
// Its controls of that class, compared without case, in window order.
std::vector<HWND> controls_of_class(HWND parent, const wchar_t* class_name);
// Its n-th control of that class (from 0); null when there are fewer.
HWND control_of_class(HWND parent, const wchar_t* class_name, size_t n = 0);
// Its first control with that id; null when none.
HWND control_with_id(HWND parent, int id);

std::wstring window_text(HWND window);
// What a notice says: the texts of its Static children, joined by LF.
std::wstring notice_text(HWND dialog);
// Ids of the visible buttons of a dialog, in window order.
std::vector<int> dialog_buttons(HWND dialog);
// Presses the button with that id (IDOK, IDCANCEL, IDYES, IDNO).
void press(HWND dialog, int id);
