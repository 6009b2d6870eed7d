// What a window goes through on its way out, watched on the test's own thread
// (where the window's messages are sent): where it was and whether it still
// had a child when WM_DESTROY came, and each time it was made active again
// from the start of the watch (a bounce a player would see).
#pragma once

#include <windows.h>

#include <atomic>

class end_watch {
public:
    // Watches window, or the one given to watch() later (from any thread).
    explicit end_watch(HWND window = nullptr);
    ~end_watch();
    end_watch(const end_watch&) = delete;
    end_watch& operator=(const end_watch&) = delete;

    void watch(HWND window) { window_ = window; }
    bool hooked() const { return hook_ != nullptr; }

    bool destroyed = false;
    HWND parent_at_end = nullptr;
    HWND child_at_end = nullptr;
    int activations = 0;

private:
    static LRESULT CALLBACK on_call(int code, WPARAM wparam, LPARAM lparam);
    static end_watch* watched_;
    std::atomic<HWND> window_;
    HHOOK hook_;
};
