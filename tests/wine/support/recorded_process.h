// A process that the setup started, watched by the pid its "record" command
// wrote. Ended when the test is done with it, if it still runs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "support/package.h"

class recorded_process {
public:
    // Waits (bounded) for the record at relative in the package.
    recorded_process(const temp_package& package, const std::wstring& relative);
    ~recorded_process();
    recorded_process(const recorded_process&) = delete;
    recorded_process& operator=(const recorded_process&) = delete;

    bool opened() const { return handle_ != nullptr; }
    // For a failure message: which pid and why it could not be opened.
    std::string why_not_opened() const;
    bool running() const;
    bool ends_within(unsigned timeout_ms) const;
    // Its exit code once it has ended.
    std::optional<DWORD> exit_code() const;
    bool terminate(UINT code) const { return handle_ && TerminateProcess(handle_, code); }

    DWORD pid = 0;
    bool in_job = false;  // what the process said of itself

private:
    HANDLE handle_ = nullptr;
    DWORD error_ = 0;
};
