// A worker thread that the test waits for with a bound: one that does not end
// in time fails the test and ends the test program, instead of holding it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <utility>

#include "support/margins.h"

// Ends the test program at once with a failure, saying why. For a thread
// that did not end in time, or a teardown whose worker may still use what it
// would close: ending that thread alone (TerminateThread) can leave the heap's
// lock held and hang the program until ctest's limit, and closing handles
// under a live worker lets it use whatever reuses them.
[[noreturn]] inline void abandon_test_program(const char* why)
{
    std::fprintf(stderr, "\n[  FAILED  ] %s: the test program ends here\n", why);
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        Sleep(INFINITE);
}

class bounded_thread {
public:
    explicit bounded_thread(std::function<void()> work) : work_(std::move(work))
    {
        handle_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~bounded_thread()
    {
        if (handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT)
            abandon_test_program("a worker thread of the test was still running at its end");
        if (handle_)
            CloseHandle(handle_);
    }
    bounded_thread(const bounded_thread&) = delete;
    bounded_thread& operator=(const bounded_thread&) = delete;

    // True when the work ended within timeout_ms; false when the thread never
    // started. Otherwise the test program ends here with a failure that says
    // why: the thread may hold anything.
    bool join_within(unsigned timeout_ms, const char* why_late)
    {
        if (!handle_)
            return false;
        DWORD start = GetTickCount();
        if (WaitForSingleObject(handle_, timeout_ms) == WAIT_OBJECT_0) {
            note_wait("bounded_thread::join_within", GetTickCount() - start, timeout_ms);
            return true;
        }
        abandon_test_program(why_late);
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
