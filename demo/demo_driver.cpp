// Drives the demo's first run when nobody watches: starts the launcher, saves
// a screenshot of its setup window at each stage, presses Launch Game and
// prints what happened. With --start, starts the launcher with the arguments
// given and waits for it to end. Either way a notice the demo does not expect
// is printed with its text and the launcher ended: nobody at the virtual
// display could answer it.
//   demo_driver.exe LAUNCHER SCREENSHOT_FOLDER
//   demo_driver.exe --start LAUNCHER [ARGUMENTS]
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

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

static void save(const screenshot& image, const std::wstring& folder, const wchar_t* name)
{
    if (save_png(image, folder + L"\\" + name))
        printf("  screenshot: %s\n", utf8(name).c_str());
}

static void shoot(HWND window, const std::wstring& folder, const wchar_t* name)
{
    save(capture_window(window), folder, name);
}

// Suspends every thread of the process but the window's: the removal's worker
// stops where it is, the window goes on painting. Returns the threads held.
static std::vector<HANDLE> hold_workers(DWORD process_id, DWORD window_thread)
{
    std::vector<HANDLE> held;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return held;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process_id || entry.th32ThreadID == window_thread)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            CloseHandle(thread);
            continue;
        }
        held.push_back(thread);
    }
    CloseHandle(snapshot);
    return held;
}

static void let_go(std::vector<HANDLE>& held)
{
    for (HANDLE thread : held) {
        ResumeThread(thread);
        CloseHandle(thread);
    }
    held.clear();
}

// "the launcher says: ..." for a notice of the launcher's, its lines on one.
static void print_notice(HWND notice)
{
    std::wstring text = notice_text(notice);
    for (wchar_t& c : text)
        if (c == L'\n')
            c = L' ';
    printf("  the launcher says: %s\n", utf8(text).c_str());
}

// The first visible notice of the process, or null.
static HWND notice_of(DWORD process_id)
{
    for (HWND dialog : windows_of(process_id, L"#32770"))
        if (IsWindowVisible(dialog))
            return dialog;
    return nullptr;
}

// Waits up to STAGE_WAIT_MS for the setup window; a notice instead, or the
// launcher's end, is said and gives null.
static HWND wait_for_setup_window(child_process& launcher)
{
    DWORD start = GetTickCount();
    do {
        for (HWND window : windows_of(launcher.id(), SETUP_WINDOW_CLASS))
            if (IsWindowVisible(window))
                return window;
        if (HWND notice = notice_of(launcher.id())) {
            print_notice(notice);
            return nullptr;
        }
        if (std::optional<DWORD> code = launcher.wait(0)) {
            printf("  the launcher ended (exit code %lu) before its setup window appeared\n", *code);
            return nullptr;
        }
        Sleep(20);
    } while (GetTickCount() - start < STAGE_WAIT_MS);
    printf("  no setup window appeared\n");
    return nullptr;
}

// --start: the launcher's exit code once it ends within STAGE_WAIT_MS; 1 when
// it shows a notice or goes on (it is ended then).
static int start_and_wait(const std::wstring& launcher_path, const std::wstring& arguments)
{
    const std::wstring package = launcher_path.substr(0, launcher_path.find_last_of(L'\\'));
    child_process launcher(launcher_path, quoted_command(launcher_path, arguments), package);
    if (!launcher.started()) {
        printf("  the launcher did not start\n");
        return 1;
    }
    DWORD start = GetTickCount();
    do {
        if (std::optional<DWORD> code = launcher.wait(20))
            return static_cast<int>(*code);
        if (HWND notice = notice_of(launcher.id())) {
            print_notice(notice);
            return 1;
        }
    } while (GetTickCount() - start < STAGE_WAIT_MS);
    printf("  the launcher did not end within %u s\n", STAGE_WAIT_MS / 1000);
    return 1;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && std::wstring(argv[1]) == L"--start") {
        std::wstring arguments;
        for (int i = 3; i < argc; ++i)
            arguments += (arguments.empty() ? L"" : L" ") + std::wstring(argv[i]);
        return start_and_wait(argv[2], arguments);
    }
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
    HWND window = wait_for_setup_window(launcher);
    if (!window)
        return 1;
    setup_view view = read_setup_window(window);
    printf("  window \"%s\": %s\n", utf8(view.title).c_str(), utf8(view.heading).c_str());

    // Every line the window shows is echoed as it comes.
    std::wstring shown;
    auto echo = [&shown](const setup_view& v) {
        if (v.exists && v.bar >= 0 && v.status != shown) {
            shown = v.status;
            printf("  progress %d%%: %s\n", v.bar, utf8(v.status).c_str());
            fflush(stdout);
        }
    };
    view = wait_for_view(
        window,
        [&echo](const setup_view& v) {
            echo(v);
            return v.bar >= 40;
        },
        STAGE_WAIT_MS);
    shoot(window, folder, L"1-running.png");

    view = wait_for_view(
        window,
        [&echo](const setup_view& v) {
            echo(v);
            return v.status == L"Removing the setup files" || v.status == L"Setup complete.";
        },
        STAGE_WAIT_MS);
    if (view.status == L"Removing the setup files") {
        // The removal can be over before a capture (which waits for Wine to
        // hand over the painted window) is done: it is held meanwhile, and
        // goes on unchanged once the picture is taken. The picture counts only
        // if the window still showed the removal after it.
        std::vector<HANDLE> held = hold_workers(launcher.id(), GetWindowThreadProcessId(window, nullptr));
        screenshot image = capture_window(window);
        bool removing = read_setup_window(window).status == L"Removing the setup files";
        let_go(held);
        if (removing)
            save(image, folder, L"2-removing.png");
        else
            printf("  the removal was over before its screenshot was taken: no 2-removing.png\n");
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
