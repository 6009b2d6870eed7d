/*
 * The hold reaches a launcher through its inherited environment: KZ_HOLD gives the prefix of four
 * named events and the point to stop at.
 */
#include "support/launcher_hold.h"

#include <atomic>

std::wstring held_launcher_exe() { return windows_path(KZ_HELD_LAUNCHER_EXE); }

namespace {

std::atomic<unsigned> holds_made;

HANDLE make_event(const std::wstring& prefix, const wchar_t* suffix)
{
    // Manual reset, initially unset: a set event stays set however often it is waited on, so
    // wrong() can be asked repeatedly.
    return CreateEventW(nullptr, TRUE, FALSE, (prefix + L"." + suffix).c_str());
}

}  // namespace

launcher_hold::launcher_hold(const wchar_t* point, unsigned n)
{
    // Named by this test program and the hold's number: no other program's
    // hold, in any Wine session, shares it.
    const std::wstring prefix = L"Local\\KzHold-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++holds_made);
    at_ = make_event(prefix, L"at");
    go_ = make_event(prefix, L"go");
    held_ = make_event(prefix, L"held");
    wrong_ = make_event(prefix, L"wrong");
    // In process 120, the first hold at "deletion" with n = 3 gives Local\KzHold-120-1|deletion|3.
    std::wstring hold = prefix + L"|" + point;
    if (n)
        hold += L"|" + std::to_wstring(n);
    SetEnvironmentVariableW(L"KZ_HOLD", hold.c_str());
}

launcher_hold::~launcher_hold()
{
    SetEnvironmentVariableW(L"KZ_HOLD", nullptr);
    for (HANDLE event : {at_, go_, held_, wrong_})
        if (event)
            CloseHandle(event);
}

void launcher_hold::put_in(temp_package& package)
{
    package.copy_in(held_launcher_exe(), L"Kestrune Zorizu.exe");
}

bool launcher_hold::reached_within(unsigned timeout_ms) const
{
    if (!at_ || !wrong_)
        return false;
    // With both events set, the lowest index is reported, so wrong_ must come first to win over
    // at_.
    HANDLE either[] = {wrong_, at_};
    return WaitForMultipleObjects(2, either, FALSE, timeout_ms) == WAIT_OBJECT_0 + 1;
}
