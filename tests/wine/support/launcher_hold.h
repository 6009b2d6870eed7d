// A launcher held at a named point of its way (tests/wine/held_launcher.cpp),
// so that a test acts, or looks, while the launcher is provably there, not
// after a guess at its time: the removal at its rename or at its n-th
// deletion (where a cut lands), the start at the package's lock (where it
// must wait while someone else holds it).
#pragma once

#include <windows.h>

#include <string>

#include "support/package.h"

// The held launcher's path (Windows form).
std::wstring held_launcher_exe();

class launcher_hold {
public:
    // point: "rename", "deletion" (the n-th), "lock". A launcher started
    // while this lives, and before another hold is made, holds there.
    explicit launcher_hold(const wchar_t* point, unsigned n = 0);
    ~launcher_hold();
    launcher_hold(const launcher_hold&) = delete;
    launcher_hold& operator=(const launcher_hold&) = delete;

    // Launchers started from now on are not held (this one's events stay).
    void pass_on_no_more() const { SetEnvironmentVariableW(L"KZ_HOLD", nullptr); }
    // Makes the package's launcher the held one (the standard one back with
    // package.add_launcher()).
    static void put_in(temp_package& package);

    // True once the launcher is at the point (at "lock": refused it once
    // while waiting for it, so provably waiting), within timeout_ms; false at once when it went on past the lock while
    // it was held (wrong()), which ends the wait as the failure it is.
    bool reached_within(unsigned timeout_ms) const;
    // Lets a launcher held at rename or deletion go on.
    void let_go() const { SetEvent(go_); }
    // At "lock": set while the test, or another start held by it, holds the
    // lock the launcher must wait for.
    void set_held(bool held) const { held ? SetEvent(held_) : ResetEvent(held_); }
    // At "lock": the launcher took the lock, or started the game, while it
    // was held, or let go of a lock it did not have (it went on without it).
    bool wrong() const { return WaitForSingleObject(wrong_, 0) == WAIT_OBJECT_0; }

private:
    HANDLE at_ = nullptr, go_ = nullptr, held_ = nullptr, wrong_ = nullptr;
};
