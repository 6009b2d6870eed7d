// The libraries the launcher loads on first use, seen from outside in fresh
// launcher processes: the common controls (version 6, through the manifest)
// for the first notice, the common dialogs for the chooser, COM for the
// taskbar button. Each first call works, and none of them is used before the
// launcher needs it: a game launch maps none of them.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/driver.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

namespace {

// The full paths of the modules a process has loaded now, lower case.
std::vector<std::wstring> modules_of(DWORD process_id)
{
    std::vector<std::wstring> paths;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
    if (snapshot == INVALID_HANDLE_VALUE)
        return paths;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        std::wstring path = entry.szExePath;
        std::transform(path.begin(), path.end(), path.begin(), [](wchar_t c) { return std::towlower(c); });
        paths.push_back(path);
    }
    CloseHandle(snapshot);
    return paths;
}

// The path of the process's module of that file name (lower case); empty
// when it is not loaded.
std::wstring module_path(DWORD process_id, const std::wstring& name)
{
    for (const std::wstring& path : modules_of(process_id))
        if (path.size() > name.size() && path.compare(path.size() - name.size() - 1, std::wstring::npos, L"\\" + name) == 0)
            return path;
    return {};
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string state(child_process& launcher)
{
    std::optional<DWORD> code = launcher.wait(0);
    return code ? "ended with " + std::to_string(*code) : "runs";
}

// Polls up to timeout_ms for the module to be loaded.
std::wstring wait_for_module(DWORD process_id, const std::wstring& name, unsigned timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        std::wstring path = module_path(process_id, name);
        if (!path.empty() || GetTickCount() - start > timeout_ms)
            return path;
        Sleep(10);
    }
}

// The launcher run with this test as its debugger, on a thread of its own
// (debug events go to the thread that started the process, and the launcher
// waits at each one until it is answered: the test's own thread stays free to
// drive windows). Every library the loader maps is noted with what could be
// seen of the launcher at that moment, while it was stopped there.
class debugged_launcher {
public:
    struct mapping {
        std::wstring name;    // file name, lower case
        bool window_shown;    // a setup window of the launcher was visible
        bool button_created;  // after button_created()
    };

    debugged_launcher(const std::wstring& exe, const std::wstring& command, const std::wstring& folder)
        : thread_([=] { run(exe, command, folder); })
    {
        WaitForSingleObject(ready_, 10000);
    }
    ~debugged_launcher()
    {
        SetEvent(stop_);
        thread_.join();  // bounded: the loop ends the launcher and waits for its end at most 10 s
        CloseHandle(ready_);
        CloseHandle(exited_);
        CloseHandle(stop_);
    }
    debugged_launcher(const debugged_launcher&) = delete;
    debugged_launcher& operator=(const debugged_launcher&) = delete;

    DWORD id() const { return id_; }
    // The exit code once the launcher has ended within timeout_ms.
    std::optional<DWORD> wait(unsigned timeout_ms)
    {
        if (WaitForSingleObject(exited_, timeout_ms) != WAIT_OBJECT_0)
            return std::nullopt;
        return exit_code_;
    }
    // Marks the libraries mapped from now on.
    void button_created() { button_created_ = true; }
    std::vector<mapping> mappings()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return mappings_;
    }
    // The first mapping of that library; nothing when it never was.
    std::optional<mapping> first(const std::wstring& name)
    {
        for (const mapping& m : mappings())
            if (m.name == name)
                return m;
        return std::nullopt;
    }

private:
    static std::wstring file_name(HANDLE file, HANDLE process, void* base)
    {
        wchar_t path[MAX_PATH * 2] = L"";
        if (!file || !GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0))
            GetMappedFileNameW(process, base, path, MAX_PATH * 2);
        std::wstring name = path;
        name = name.substr(name.find_last_of(L'\\') + 1);
        std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
        return name;
    }

    bool window_shown() const
    {
        for (HWND window : windows_of(id_, SETUP_WINDOW_CLASS))
            if (IsWindowVisible(window))
                return true;
        return false;
    }

    void run(const std::wstring& exe, const std::wstring& command, const std::wstring& folder)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        std::wstring line = command;
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                            folder.c_str(), &startup, &info)) {
            SetEvent(ready_);
            return;
        }
        id_ = info.dwProcessId;
        SetEvent(ready_);
        DWORD stop_asked = 0;
        for (;;) {
            if (!stop_asked && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
                TerminateProcess(info.hProcess, 1);
                stop_asked = GetTickCount();
            }
            if (stop_asked && GetTickCount() - stop_asked > 10000)
                break;  // the launcher will not end: give it up (it dies with this process)
            DEBUG_EVENT event = {};
            if (!WaitForDebugEvent(&event, 20))
                continue;
            DWORD answer = DBG_CONTINUE;
            switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile)
                    CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT: {
                mapping m = {file_name(event.u.LoadDll.hFile, info.hProcess, event.u.LoadDll.lpBaseOfDll),
                             window_shown(), button_created_};
                if (event.u.LoadDll.hFile)
                    CloseHandle(event.u.LoadDll.hFile);
                std::lock_guard<std::mutex> hold(lock_);
                mappings_.push_back(m);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                // The loader's breakpoint at start is the debugger's; every
                // other exception is the launcher's to handle.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT || seen_breakpoint_)
                    answer = DBG_EXCEPTION_NOT_HANDLED;
                seen_breakpoint_ = true;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                exit_code_ = event.u.ExitProcess.dwExitCode;
                break;
            }
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
            if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
                SetEvent(exited_);
                break;
            }
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }

    HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE exited_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id_ = 0;
    DWORD exit_code_ = 0;
    bool seen_breakpoint_ = false;
    std::atomic<bool> button_created_{false};
    std::mutex lock_;
    std::vector<mapping> mappings_;
    std::thread thread_;  // last: it starts once everything above exists
};

std::string names(const std::vector<debugged_launcher::mapping>& mappings)
{
    std::string text;
    for (const auto& m : mappings)
        text += narrow(m.name) + " ";
    return text;
}

// The first notice is a task dialog of the version 6 common controls, which
// the manifest's activation context takes from the side-by-side store; the
// chooser's library comes only with the chooser.
TEST(FirstUse, NoticeIsATaskDialogAndTheChooserComesAfterIt)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, BUILD_GAME);
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(prompt, nullptr) << "no disc prompt; the launcher "
                               << state(launcher);
    EXPECT_EQ(control_with_id(prompt, 0xFFFF), nullptr) << "the message-box fallback showed";
    std::wstring comctl32 = module_path(launcher.id(), L"comctl32.dll");
    EXPECT_NE(comctl32.find(L"\\winsxs\\"), std::wstring::npos) << "not version 6: " << narrow(comctl32);
    EXPECT_EQ(module_path(launcher.id(), L"comdlg32.dll"), L"") << "loaded before the chooser";

    press(prompt, IDOK);
    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    ASSERT_NE(chooser, nullptr) << "no chooser; the launcher "
                                << state(launcher);
    std::wstring comdlg32 = module_path(launcher.id(), L"comdlg32.dll");
    EXPECT_NE(comdlg32.find(L"\\system32\\"), std::wstring::npos) << narrow(comdlg32);
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1)) << "declined: no setup";
}

// A game launch needs none of them: the launcher maps none of the three in
// its whole life (Wine maps none of its own accord where no window opens).
TEST(FirstUse, GameLaunchMapsNoneOfTheLibrariesOfFirstUse)
{
    temp_package package(L"launch");
    package.add_game();
    debugged_launcher launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    ASSERT_NE(launcher.id(), 0u);
    ASSERT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
    std::vector<debugged_launcher::mapping> mappings = launcher.mappings();
    ASSERT_TRUE(launcher.first(L"kernel32.dll")) << "the loader's reports were seen: " << names(mappings);
    for (const wchar_t* library : {L"comctl32.dll", L"comdlg32.dll", L"ole32.dll", L"combase.dll"})
        EXPECT_FALSE(launcher.first(library)) << narrow(library) << " mapped by a game launch: " << names(mappings);
}

// The shell tells a window that its taskbar button exists with this message;
// the test sends it as the shell would. COM's taskbar list is created then,
// not before (its in-process server, explorerframe, is loaded with it), and
// the setup goes on to the end. COM itself is not the launcher's before its
// window shows: Wine's input method starts COM on a window's thread when the
// window takes the focus (as Windows' does), so from then on ole32 may be
// there without the launcher having asked for it.
TEST(FirstUse, TaskbarStartsComWhenTheButtonExists)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, std::string("print @progress 40 Building\nwaitfor go.txt\n") + BUILD_GAME);
    package.write(L"place_game_iso_here\\Kestrune (USA).iso", "image");
    debugged_launcher launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    ASSERT_NE(launcher.id(), 0u);
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr) << "no setup window; mapped: " << names(launcher.mappings());
    ASSERT_TRUE(wait_for_view(window, [](const setup_view& v) { return v.bar == 40; }, SETUP_WAIT_MS).exists);
    EXPECT_EQ(module_path(launcher.id(), L"explorerframe.dll"), L"") << "the taskbar list before its first use";
    for (const wchar_t* library : {L"ole32.dll", L"combase.dll"})
        if (std::optional<debugged_launcher::mapping> com = launcher.first(library))
            EXPECT_TRUE(com->window_shown) << narrow(library) << " mapped before the setup window showed";

    launcher.button_created();
    ASSERT_TRUE(PostMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0));
    std::wstring server = wait_for_module(launcher.id(), L"explorerframe.dll", SETUP_WAIT_MS);
    EXPECT_NE(server, L"") << "no taskbar list created; mapped: " << names(launcher.mappings());
    std::optional<debugged_launcher::mapping> frame = launcher.first(L"explorerframe.dll");
    ASSERT_TRUE(frame) << "its mapping was not reported";
    EXPECT_TRUE(frame->button_created);
    EXPECT_NE(module_path(launcher.id(), L"ole32.dll").find(L"\\system32\\"), std::wstring::npos);
    package.write(L"go.txt", "");
    setup_view ready = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete." && v.launch_shown; }, SETUP_WAIT_MS);
    ASSERT_TRUE(ready.launch_shown);
    click_button(window, ID_LAUNCH_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
}

}  // namespace
