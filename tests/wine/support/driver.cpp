#include "support/driver.h"

#include <commctrl.h>

child_process::child_process(const std::wstring& exe, const std::wstring& command_line,
                             const std::wstring& folder)
{
    std::wstring line = command_line;  // CreateProcessW wants it writable
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info_))
        info_ = {};
}

child_process::~child_process()
{
    if (!info_.hProcess)
        return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

std::optional<DWORD> child_process::wait(unsigned timeout_ms)
{
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, timeout_ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

std::wstring quoted_command(const std::wstring& path, const std::wstring& arguments)
{
    std::wstring line = L"\"" + path + L"\"";
    if (!arguments.empty())
        line += L" " + arguments;
    return line;
}

namespace {
struct window_search {
    DWORD process_id;
    const wchar_t* class_name;
    std::vector<HWND> found;
};
}  // namespace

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

HWND wait_for_window(DWORD process_id, const wchar_t* class_name, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    do {
        for (HWND window : windows_of(process_id, class_name))
            if (IsWindowVisible(window))
                return window;
        Sleep(20);
    } while (GetTickCount() - start < timeout_ms);
    return nullptr;
}

HWND wait_for_dialog(DWORD process_id, unsigned timeout_ms)
{
    return wait_for_window(process_id, L"#32770", timeout_ms);
}

bool wait_until_gone(HWND window, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start > timeout_ms)
            return false;
        Sleep(20);
    }
    return true;
}

std::wstring window_text(HWND window)
{
    wchar_t text[8192] = L"";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
    return text;
}

static std::vector<HWND> children_of_class(HWND parent, const wchar_t* class_name)
{
    std::vector<HWND> found;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64];
        if (GetClassNameW(child, name, 64) && _wcsicmp(name, class_name) == 0)
            found.push_back(child);
    }
    return found;
}

std::wstring notice_text(HWND dialog)
{
    std::wstring text;
    for (HWND label : children_of_class(dialog, L"Static")) {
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
    for (HWND button : children_of_class(dialog, L"Button"))
        if (IsWindowVisible(button))
            ids.push_back(GetDlgCtrlID(button));
    return ids;
}

void press(HWND dialog, int id)
{
    // A message box keeps its text in a Static with id 0xFFFF; a task dialog
    // is ended portably by TDM_CLICK_BUTTON.
    if (GetDlgItem(dialog, 0xFFFF))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    else
        PostMessageW(dialog, TDM_CLICK_BUTTON, id, 0);
}
