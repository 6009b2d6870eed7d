// The libraries the launcher loads on first use, seen from outside in fresh
// launcher processes: the common controls (version 6, through the manifest)
// for the first notice, the common dialogs for the chooser, COM for the
// taskbar button. Each first call works, and none of them is used before the
// launcher needs it.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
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
    EXPECT_EQ(GetDlgItem(prompt, 0xFFFF), nullptr) << "the message-box fallback showed";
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

// The shell tells a window that its taskbar button exists with this message;
// the test sends it as the shell would. COM's taskbar list is created then,
// not before (its in-process server, explorerframe, is loaded with it), and
// the setup goes on to the end.
TEST(FirstUse, TaskbarStartsComWhenTheButtonExists)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, std::string("print @progress 40 Building\nwaitfor go.txt\n") + BUILD_GAME);
    package.write(L"place_game_iso_here\\Kestrune (USA).iso", "image");
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr) << "no setup window; the launcher "
                               << state(launcher);
    ASSERT_TRUE(wait_for_view(window, [](const setup_view& v) { return v.bar == 40; }, SETUP_WAIT_MS).exists);
    EXPECT_EQ(module_path(launcher.id(), L"explorerframe.dll"), L"") << "the taskbar list before its first use";
    // Wine's display driver loads ole32 itself with the first window: only
    // where it does not can ole32's absence say something.
    if (module_path(launcher.id(), L"winex11.drv").empty())
        EXPECT_EQ(module_path(launcher.id(), L"ole32.dll"), L"") << "loaded before the taskbar's first use";

    ASSERT_TRUE(PostMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0));
    std::wstring server = wait_for_module(launcher.id(), L"explorerframe.dll", SETUP_WAIT_MS);
    EXPECT_NE(server, L"") << "no taskbar list created; the launcher "
                           << state(launcher);
    EXPECT_NE(module_path(launcher.id(), L"ole32.dll").find(L"\\system32\\"), std::wstring::npos);
    package.write(L"go.txt", "");
    setup_view ready = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete." && v.launch_shown; }, SETUP_WAIT_MS);
    ASSERT_TRUE(ready.launch_shown) << "the launcher "
                                    << state(launcher);
    click_button(window, ID_LAUNCH_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
}

}  // namespace
