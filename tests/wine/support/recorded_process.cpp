/*
 * Opens a process by the pid found in a record file, then answers from that handle whether it
 * runs, ends in time and with what code. Without a handle the process counts as neither running
 * nor ended, and no exit code is given.
 */
#include "support/recorded_process.h"

#include <cstdlib>

#include "support/margins.h"
#include "support/setup_scenario.h"

recorded_process::recorded_process(const temp_package& package, const std::wstring& relative)
{
    auto values = read_child_record(package, relative, SETUP_WAIT_MS);
    in_job = values["in_job"] == "yes";
    pid = static_cast<DWORD>(std::strtoul(values["pid"].c_str(), nullptr, 10));
    // A record without a pid gives 0 here, and then nothing is opened.
    if (pid)
        handle_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    error_ = handle_ ? 0 : GetLastError();
}

recorded_process::~recorded_process()
{
    if (!handle_)
        return;
    if (running()) {
        TerminateProcess(handle_, 99);
        // TerminateProcess returns before the process is gone, so its end is awaited, for 5 s at
        // most.
        WaitForSingleObject(handle_, 5000);
    }
    CloseHandle(handle_);
}

std::string recorded_process::why_not_opened() const
{
    return "process " + std::to_string(pid) + " not opened, error " + std::to_string(error_);
}

bool recorded_process::running() const
{
    return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

bool recorded_process::ends_within(unsigned timeout_ms) const
{
    DWORD start = GetTickCount();
    if (!handle_ || WaitForSingleObject(handle_, timeout_ms) != WAIT_OBJECT_0)
        return false;
    note_wait("recorded_process::ends_within", GetTickCount() - start, timeout_ms);
    return true;
}

std::optional<DWORD> recorded_process::exit_code() const
{
    DWORD code = 0;
    // running() comes first because GetExitCodeProcess also succeeds on a live process, giving
    // STILL_ACTIVE (259).
    if (running() || !handle_ || !GetExitCodeProcess(handle_, &code))
        return std::nullopt;
    return code;
}
