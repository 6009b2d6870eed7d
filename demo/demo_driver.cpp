// Drives the demo's first run when nobody watches: starts the launcher, saves
// a screenshot of its setup window at each stage, presses Launch Game and
// prints what happened.
//   demo_driver.exe LAUNCHER SCREENSHOT_FOLDER
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/driver.h"
#include "support/screenshot.h"
#include "support/setup_view.h"

constexpr unsigned STAGE_WAIT_MS = 60000;

static std::string utf8(const std::wstring& text)
{
    std::string out(text.size() * 4, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size()), nullptr, nullptr));
    return out;
}

static void shoot(HWND window, const std::wstring& folder, const wchar_t* name)
{
    std::wstring path = folder + L"\\" + name;
    if (save_png(capture_window(window), path))
        printf("  screenshot: %s\n", utf8(name).c_str());
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    const std::wstring launcher_path = argv[1];
    const std::wstring folder = argv[2];
    const std::wstring package = launcher_path.substr(0, launcher_path.find_last_of(L'\\'));

    child_process launcher(launcher_path, quoted_command(launcher_path, L"--windowed"), package);
    if (!launcher.started()) {
        printf("  the launcher did not start\n");
        return 1;
    }
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, STAGE_WAIT_MS);
    if (!window) {
        printf("  no setup window appeared\n");
        return 1;
    }
    setup_view view = read_setup_window(window);
    printf("  window \"%s\": %s\n", utf8(view.title).c_str(), utf8(view.heading).c_str());

    view = wait_for_view(window, [](const setup_view& v) { return v.bar >= 40; }, STAGE_WAIT_MS);
    printf("  progress %d%%: %s\n", view.bar, utf8(view.status).c_str());
    shoot(window, folder, L"1-running.png");

    view = wait_for_view(
        window,
        [](const setup_view& v) {
            return v.status == L"Removing the setup files" || v.status == L"Setup complete.";
        },
        STAGE_WAIT_MS);
    if (view.status == L"Removing the setup files") {
        printf("  %s\n", utf8(view.status).c_str());
        shoot(window, folder, L"2-removing.png");
    }
    view = wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, STAGE_WAIT_MS);
    if (view.status != L"Setup complete.") {
        printf("  the setup did not complete: \"%s\"\n", utf8(view.status).c_str());
        return 1;
    }
    printf("  %s Launch Game is %s.\n", utf8(view.status).c_str(), view.launch_focused ? "focused" : "shown");
    shoot(window, folder, L"3-ready.png");

    click_button(window, ID_LAUNCH_BUTTON);
    printf("  pressed Launch Game\n");
    std::optional<DWORD> code = launcher.wait(STAGE_WAIT_MS);
    if (!code) {
        printf("  the launcher did not end\n");
        return 1;
    }
    printf("  launcher exit code: %lu\n", *code);
    return *code == 0 ? 0 : 1;
}
