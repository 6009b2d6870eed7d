// A worker thread that the test waits for with a bound: one that does not end
// in time fails the test and is ended, instead of holding the program.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

class bounded_thread {
public:
    explicit bounded_thread(std::function<void()> work) : work_(std::move(work))
    {
        handle_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~bounded_thread()
    {
        if (handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
            TerminateThread(handle_, 1);
            WaitForSingleObject(handle_, 5000);
        }
        if (handle_)
            CloseHandle(handle_);
    }
    bounded_thread(const bounded_thread&) = delete;
    bounded_thread& operator=(const bounded_thread&) = delete;

    // True when the work ended within timeout_ms; otherwise the thread is
    // ended here (whatever it held stays held: the test has failed anyway).
    bool join_within(unsigned timeout_ms)
    {
        if (!handle_)
            return false;
        if (WaitForSingleObject(handle_, timeout_ms) == WAIT_OBJECT_0)
            return true;
        TerminateThread(handle_, 1);
        WaitForSingleObject(handle_, 5000);
        return false;
    }

private:
    static DWORD WINAPI run(LPVOID self)
    {
        static_cast<bounded_thread*>(self)->work_();
        return 0;
    }
    std::function<void()> work_;
    HANDLE handle_ = nullptr;
};
