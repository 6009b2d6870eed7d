// The real launcher's setup window, looked at and driven from the test
// process: what it shows, waiting for a state, pressing its buttons.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/setup_texts.h"

constexpr wchar_t SETUP_WINDOW_CLASS[] = L"KRLauncher";
constexpr int ID_CANCEL_BUTTON = 100;
constexpr int ID_CLOSE_BUTTON = 101;
constexpr int ID_LAUNCH_BUTTON = 102;

struct setup_view {
    bool exists = false;
    std::wstring title;
    std::wstring heading;
    std::wstring status;
    int bar = -1;
    bool cancel_shown = false, cancel_enabled = false;
    bool close_shown = false;
    bool launch_shown = false;
    bool launch_focused = false;  // the launcher's focus is on Launch Game
};

// Reads what the window shows now.
setup_view read_setup_window(HWND window);

// Polls (every 5 ms) until done(view) holds, up to timeout_ms. Every view
// read meanwhile is appended to seen when given. Returns the last view; its
// exists is false when the window went away first.
setup_view wait_for_view(HWND window, const std::function<bool(const setup_view&)>& done, unsigned timeout_ms,
                         std::vector<setup_view>* seen = nullptr);

// Clicks a button of the window without waiting for what the click starts
// (a modal question would otherwise block the test).
void click_button(HWND window, int id);

constexpr wchar_t CHOOSER_TITLE[] = L"Choose your Kestrune (USA) disc image";

// Polls up to timeout_ms for a visible dialog of the process with that title.
HWND wait_for_titled_dialog(DWORD process_id, const std::wstring& title, unsigned timeout_ms);

// Types path into the file chooser's name box and presses Open.
void choose_in_file_chooser(HWND chooser, const std::wstring& path);
