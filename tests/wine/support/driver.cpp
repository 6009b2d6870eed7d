/*
 * Starts programs for tests, watches their windows and processes from outside, and operates their
 * dialogs. A child_process holds the process handles and, when counted, a job object through which
 * the whole process tree is counted, listed and ended. The window functions share no state: they
 * take a process id or window handle, enumerate afresh on each call and filter what they find. The
 * usual path is to start a process, wait for its dialog by id, read or press its controls, then
 * wait for the window or process to end. Waits that succeed report their elapsed time and limit to
 * note_wait; those that run out report nothing.
 */
#include "support/driver.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <commctrl.h>
#include <tlhelp32.h>

#include "common/process_start.h"
#include "support/margins.h"

// On failure info_ is left zeroed, which is what started() tests and what makes the destructor
// skip the process handles. job_ may still be set then, and the destructor closes it separately.
child_process::child_process(const std::wstring& exe, const std::wstring& command_line,
                             const std::wstring& folder, bool counted)
{
    std::wstring line = command_line;  // CreateProcessW wants it writable
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (counted) {
        // Wine's desktop process must not start inside the job.
        GetDesktopWindow();
        job_ = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // The limit acts when the last handle to the job closes. The handle is created
        // non-inheritable, so no child can keep the job alive past the destructor.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // Wine now and then loses a new process before its start-up is done
    // (ERROR_INTERNAL_ERROR): started again, as the launcher does.
    if (!start_process(exe.c_str(), line.data(), FALSE, counted ? CREATE_SUSPENDED : 0,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &info_)) {
        info_ = {};
        return;
    }
    // The process is still suspended here. Joining the job before its first instruction runs means
    // that no child can be started outside the count.
    if (counted) {
        if (!job_ || !AssignProcessToJobObject(job_, info_.hProcess)) {
            // Not counted means not started: a test must not pass on a count of nothing.
            TerminateProcess(info_.hProcess, 99);
            // TerminateProcess only begins the ending, so the wait gives it time to finish before
            // the handles go.
            WaitForSingleObject(info_.hProcess, 5000);
            CloseHandle(info_.hThread);
            CloseHandle(info_.hProcess);
            info_ = {};
            return;
        }
        ResumeThread(info_.hThread);
    }
}

// The started process is ended and its handles closed first. Closing the job then ends the
// descendants that still run, which an uncounted process leaves alone.
child_process::~child_process()
{
    if (info_.hProcess) {
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 99);
            WaitForSingleObject(info_.hProcess, 5000);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    if (job_)
        CloseHandle(job_);  // kill on close: what the tree left running
}

// Gives nothing for a null process as well as for a timeout. The exit code is read only after the
// handle is signalled, so a code of 259 (STILL_ACTIVE) can't be mistaken for a process that still
// runs.
static std::optional<DWORD> exit_within(HANDLE process, unsigned timeout_ms)
{
    if (!process || WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

std::optional<DWORD> child_process::wait(unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    std::optional<DWORD> code = exit_within(info_.hProcess, timeout_ms);
    if (code)
        note_wait("child_process::wait", GetTickCount() - start, timeout_ms);
    return code;
}

// Alternates between a look at the windows and a wait of at most 5 ms for the end, so a window
// shown only between two looks can be missed. The windows are looked at before the first wait,
// even with a timeout of 0.
std::optional<DWORD> child_process::wait_seeing_windows(unsigned timeout_ms, bool* window_seen)
{
    *window_seen = false;
    DWORD start = GetTickCount();
    for (;;) {
        for (HWND window : windows_of(info_.dwProcessId, L""))
            if (IsWindowVisible(window))
                *window_seen = true;
        std::optional<DWORD> code = exit_within(info_.hProcess, 5);
        if (code)
            note_wait("child_process::wait_seeing_windows", GetTickCount() - start, timeout_ms);
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 it gives 0x20, that is 32 ms.
        if (code || GetTickCount() - start > timeout_ms)
            return code;
    }
}

static JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job_accounting(HANDLE job)
{
    // Stays all zero without a job, so processes_started() then returns 0.
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (job)
        QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr);
    return accounting;
}

unsigned child_process::processes_started() const
{
    // TotalProcesses goes on including processes that have ended, unlike ActiveProcesses.
    return job_accounting(job_).TotalProcesses;
}

// The ids of the processes the job still counts (at most 256).
static std::vector<DWORD> job_process_ids(HANDLE job)
{
    // The list type declares room for one id; the 255 that follow it in memory extend that to 256.
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids = {};
    std::vector<DWORD> out;
    // A query that fails gives an empty list, which tree_ends_within doesn't take as a sign that
    // the tree has ended.
    if (job && QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
        for (ULONG i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
            out.push_back(static_cast<DWORD>(ids.list.ProcessIdList[i]));
    return out;
}

// Running means its handle is not signalled. Wine's job can go on counting a
// process it never finished starting: one whose first thread had not started
// when the job was ended, which Wine's job end passes over. Its handle is
// signalled, no process list shows it, and none of its code ever runs.
static bool process_runs(DWORD id)
{
    // An id that can't be opened counts as not running.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return false;
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// There are two ways to succeed: the job counts no active process, or it still lists some but none
// of them has run for CUT_START_MS. Without a job the answer is false.
bool child_process::tree_ends_within(unsigned timeout_ms) const
{
    // Wine signals a process that is still starting too: only a tree that
    // stays so for this long has ended (a start gets going in far less).
    constexpr DWORD CUT_START_MS = 500;
    DWORD start = GetTickCount();
    std::optional<DWORD> quiet_since;
    for (;;) {
        if (!job_)
            return false;
        if (job_accounting(job_).ActiveProcesses == 0) {
            note_wait("child_process::tree_ends_within", GetTickCount() - start, timeout_ms);
            return true;
        }
        std::vector<DWORD> ids = job_process_ids(job_);
        // An empty list must not pass here, since none_of is true for an empty range.
        if (!ids.empty() && std::none_of(ids.begin(), ids.end(), process_runs)) {
            if (!quiet_since)
                quiet_since = GetTickCount();
            else if (GetTickCount() - *quiet_since >= CUT_START_MS) {
                // Notes when the quiet began, not when it was confirmed: quiet from 300 ms and
                // confirmed at 800 ms is noted as 300.
                note_wait("child_process::tree_ends_within", *quiet_since - start, timeout_ms);
                return true;
            }
        } else {
            // A process that runs again restarts the confirmation. The limit is checked only on
            // this branch, so with a limit of 1000 ms a tree quiet since 900 ms can still succeed
            // at about 1400 ms.
            quiet_since.reset();
            if (GetTickCount() - start > timeout_ms)
                return false;
        }
        Sleep(10);
    }
}

std::string child_process::running_in_tree() const
{
    if (!job_)
        return "(the tree's processes cannot be listed)";
    std::vector<DWORD> ids = job_process_ids(job_);
    std::string running;
    // If the snapshot fails, running processes are still listed, with "?" as name and 0 as parent.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (DWORD id : ids) {
        if (!process_runs(id))
            continue;
        std::string name = "?";
        DWORD parent = 0;
        if (snapshot != INVALID_HANDLE_VALUE)
            for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
                if (entry.th32ProcessID == id) {
                    name.clear();
                    for (const wchar_t* c = entry.szExeFile; *c; ++c)
                        name += *c < 128 ? static_cast<char>(*c) : '?';
                    parent = entry.th32ParentProcessID;
                }
        running += (running.empty() ? "" : ", ") + name + " (" + std::to_string(id) + ", " + std::to_string(parent) +
                   ")";
    }
    if (snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(snapshot);
    return running;
}

// Windows keeps the parent id in a process's entry after the parent has ended, so children of a
// killed process are still found. Only direct children match, not their own children.
int end_children_of(DWORD parent_id, const wchar_t* file_name)
{
    int ended = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent_id || (file_name && _wcsicmp(entry.szExeFile, file_name) != 0))
            continue;
        // SYNCHRONIZE is needed for the wait below, PROCESS_TERMINATE for the ending.
        if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            if (TerminateProcess(child, 1)) {
                ++ended;
                WaitForSingleObject(child, 5000);
            }
            CloseHandle(child);
        }
    }
    CloseHandle(snapshot);
    return ended;
}

std::wstring quoted_command(const std::wstring& path, const std::wstring& arguments)
{
    std::wstring line = L"\"" + path + L"\"";
    if (!arguments.empty())
        line += L" " + arguments;
    return line;
}

namespace {
// Carries the filter into the callback and the matches out of it. It can live on the stack of
// windows_of because EnumWindows returns only after its last callback.
struct window_search {
    DWORD process_id;
    const wchar_t* class_name;
    std::vector<HWND> found;
};
}  // namespace

// Returns TRUE for windows it rejects too, because FALSE would stop the enumeration. Case matters
// in this class comparison, unlike in controls_of_class.
static BOOL CALLBACK collect_window(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<window_search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process_id)
        return TRUE;
    wchar_t name[64];
    if (search->class_name && *search->class_name &&
        (!GetClassNameW(window, name, 64) || wcscmp(name, search->class_name) != 0))
        return TRUE;
    search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> windows_of(DWORD process_id, const wchar_t* class_name)
{
    window_search search{process_id, class_name, {}};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Looks at least once, even with a timeout of 0. Hidden windows are passed over, so a window
// created but not yet shown keeps the poll going.
static HWND window_within(DWORD process_id, const wchar_t* class_name, unsigned timeout_ms, const char* wait_name)
{
    DWORD start = GetTickCount();
    do {
        for (HWND window : windows_of(process_id, class_name))
            if (IsWindowVisible(window)) {
                note_wait(wait_name, GetTickCount() - start, timeout_ms);
                return window;
            }
        Sleep(20);
    } while (GetTickCount() - start < timeout_ms);
    return nullptr;
}

HWND wait_for_window(DWORD process_id, const wchar_t* class_name, unsigned timeout_ms)
{
    return window_within(process_id, class_name, timeout_ms, "wait_for_window");
}

HWND wait_for_dialog(DWORD process_id, unsigned timeout_ms)
{
    return window_within(process_id, L"#32770", timeout_ms, "wait_for_dialog");
}

// A null window counts as gone at once, because IsWindow is false for it.
bool wait_until_gone(HWND window, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        Sleep(20);
    }
    note_wait("wait_until_gone", GetTickCount() - start, timeout_ms);
    return true;
}

// Sends WM_GETTEXT itself because GetWindowTextW doesn't fetch the text of a control in another
// process. The timeout keeps a hung program from blocking the test; a send that fails gives an
// empty text. At most 8191 characters are returned, as the size includes the terminator.
std::wstring window_text(HWND window)
{
    wchar_t text[8192] = L"";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
    return text;
}

static BOOL CALLBACK add_own_control(HWND control, LPARAM parameter)
{
    auto* found = reinterpret_cast<std::pair<HWND, std::vector<HWND>>*>(parameter);
    // The enumeration goes down into the controls' own children too.
    if (GetAncestor(control, GA_PARENT) == found->first)
        found->second.push_back(control);
    return TRUE;
}

std::vector<HWND> controls_of(HWND parent)
{
    // The first member is the parent that add_own_control compares with, the second the list it
    // fills. A null parent must not reach EnumChildWindows, which would then enumerate the
    // top-level windows.
    std::pair<HWND, std::vector<HWND>> found(parent, {});
    if (parent)
        EnumChildWindows(parent, add_own_control, reinterpret_cast<LPARAM>(&found));
    return found.second;
}

std::vector<HWND> controls_of_class(HWND parent, const wchar_t* class_name)
{
    std::vector<HWND> found;
    for (HWND control : controls_of(parent)) {
        wchar_t name[64];
        if (GetClassNameW(control, name, 64) && _wcsicmp(name, class_name) == 0)
            found.push_back(control);
    }
    return found;
}

HWND control_of_class(HWND parent, const wchar_t* class_name, size_t n)
{
    std::vector<HWND> found = controls_of_class(parent, class_name);
    return n < found.size() ? found[n] : nullptr;
}

HWND control_with_id(HWND parent, int id)
{
    for (HWND control : controls_of(parent))
        if (GetDlgCtrlID(control) == id)
            return control;
    return nullptr;
}

// Empty labels add no blank line: the texts "Failed", "" and "Try again" give "Failed", one line
// feed, "Try again".
std::wstring notice_text(HWND dialog)
{
    std::wstring text;
    for (HWND label : controls_of_class(dialog, L"Static")) {
        std::wstring part = window_text(label);
        if (part.empty())
            continue;
        if (!text.empty())
            text += L'\n';
        text += part;
    }
    return text;
}

std::vector<int> dialog_buttons(HWND dialog)
{
    std::vector<int> ids;
    for (HWND button : controls_of_class(dialog, L"Button"))
        if (IsWindowVisible(button))
            ids.push_back(GetDlgCtrlID(button));
    return ids;
}

// Posts instead of sending, so it returns before the dialog has acted; wait_until_gone can tell
// when the dialog has closed.
void press(HWND dialog, int id)
{
    // A message box keeps its text in a Static with id 0xFFFF; a task dialog
    // is ended portably by TDM_CLICK_BUTTON.
    if (control_with_id(dialog, 0xFFFF))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control_with_id(dialog, id)));
    else
        PostMessageW(dialog, TDM_CLICK_BUTTON, id, 0);
}
