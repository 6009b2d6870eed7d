// Drives one start of a package's launcher for scripts/try-package.sh, as a
// player would answer: prints what the windows show as it comes, answers the
// notices, saves a screenshot of each stage and ends with the exit code.
//   trial_driver.exe LAUNCHER SHOT_PREFIX LIMIT_S [--image P] [--other-image P] [--close] [--stop]
//                    [-- ARGUMENTS]
// --image: the file to choose when no image is found; --other-image: the
// file to choose when one is rejected (else No); --close: Close Setup
// instead of Launch Game; --stop: Cancel and Yes at the setup's first
// progress line. ARGUMENTS go to the launcher as one command-line tail.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "support/driver.h"
#include "support/screenshot.h"
#include "support/setup_view.h"

constexpr unsigned POLL_MS = 5;
// The game, once started, may run this long before the trial ends it.
constexpr unsigned GAME_RUN_MS = 5000;

static std::string utf8(const std::wstring& text)
{
    std::string out(text.size() * 4, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size()), nullptr, nullptr));
    return out;
}

// A multi-line text on one line: each line feed shown as " / ".
static std::string one_line(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n')
            out += L" / ";
        else if (c != L'\r')
            out += c;
    }
    return utf8(out);
}

static int shots = 0;
static std::wstring shot_prefix;

static void shoot(HWND window, const wchar_t* stage)
{
    std::wstring path = shot_prefix + L"-" + std::to_wstring(shots + 1) + L"-" + stage + L".png";
    const screenshot image = capture_window(window);
    // The window may have gone while it was taken.
    if (image.width > 0 && image.height > 0 && IsWindow(window) && save_png(image, path) && ++shots)
        printf("  screenshot: %s\n", utf8(path.substr(path.find_last_of(L'\\') + 1)).c_str());
    fflush(stdout);
}

static void say(const char* format, const std::string& text = "")
{
    printf(format, text.c_str());
    fflush(stdout);
}

static bool contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

struct answers {
    std::wstring image, other_image;
    bool close = false;
    bool stop = false;
    bool other_used = false;
    std::wstring to_choose;  // the file the next chooser gets; none: Cancel
};

// Answers one dialog of the launcher as the options say.
static void answer(HWND dialog, answers& given)
{
    const std::wstring title = window_text(dialog);
    if (title == CHOOSER_TITLE) {
        shoot(dialog, L"file-chooser");
        if (given.to_choose.empty()) {
            say("  file chooser: cancelled (no file to give it)\n");
            press(dialog, IDCANCEL);
        } else {
            say("  file chooser: chose %s\n", utf8(given.to_choose));
            choose_in_file_chooser(dialog, given.to_choose);
            given.to_choose.clear();
        }
        return;
    }
    const std::wstring text = notice_text(dialog);
    say("  notice: %s\n", one_line(text));
    shoot(dialog, L"notice");
    if (contains(text, L"Choose your .iso file in the next window")) {
        given.to_choose = given.image;
        say(given.image.empty() ? "  answered: Cancel\n" : "  answered: OK\n");
        press(dialog, given.image.empty() ? IDCANCEL : IDOK);
    } else if (contains(text, L"Stop the setup?")) {
        say(given.stop ? "  answered: Yes\n" : "  answered: No\n");
        press(dialog, given.stop ? IDYES : IDNO);
    } else if (contains(text, L"Choose another disc image?")) {
        const bool yes = !given.other_image.empty() && !given.other_used;
        if (yes) {
            given.other_used = true;
            given.to_choose = given.other_image;
        }
        say(yes ? "  answered: Yes\n" : "  answered: No\n");
        press(dialog, yes ? IDYES : IDNO);
    } else {
        say("  answered: OK\n");
        press(dialog, IDOK);
    }
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: trial_driver.exe LAUNCHER SHOT_PREFIX LIMIT_S [options] [-- ARGUMENTS]\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // LF alone: the trial script reads these lines
    const std::wstring launcher_path = argv[1];
    shot_prefix = argv[2];
    const unsigned limit_ms = static_cast<unsigned>(_wtoi(argv[3])) * 1000u;
    answers given;
    std::wstring arguments;
    for (int i = 4; i < argc; ++i) {
        if (!wcscmp(argv[i], L"--image") && i + 1 < argc)
            given.image = argv[++i];
        else if (!wcscmp(argv[i], L"--other-image") && i + 1 < argc)
            given.other_image = argv[++i];
        else if (!wcscmp(argv[i], L"--close"))
            given.close = true;
        else if (!wcscmp(argv[i], L"--stop"))
            given.stop = true;
        else if (!wcscmp(argv[i], L"--") && i + 1 < argc)
            arguments = argv[++i];
    }
    const std::wstring package = launcher_path.substr(0, launcher_path.find_last_of(L'\\'));

    // Counted: the game it starts is the trial's too, and ends with it.
    child_process launcher(launcher_path, quoted_command(launcher_path, arguments), package, true);
    if (!launcher.started()) {
        say("  the launcher did not start\n");
        return 2;
    }
    const DWORD started = GetTickCount();
    HWND window = nullptr;
    setup_view last;
    bool ready_seen = false, running_shot = false, cancel_pressed = false;
    std::optional<DWORD> code;
    while (!(code = launcher.wait(0))) {
        if (GetTickCount() - started > limit_ms) {
            say("  still running after the time limit: the trial ends it\n");
            return 3;
        }
        if (HWND dialog = wait_for_dialog(launcher.id(), 0)) {
            answer(dialog, given);
            wait_until_gone(dialog, 5000);
            continue;
        }
        if (!window || !IsWindow(window)) {
            window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, 0);
            if (window) {
                last = read_setup_window(window);
                say("  setup window \"%s\"\n", utf8(last.title));
                say("  heading: %s\n", one_line(last.heading));
                last.status = L"\x1";  // the first status is printed too
            }
        }
        if (window) {
            // The status and the bar are read one after the other: a report
            // shown between the two readings pairs the old status with the
            // new bar. Only a reading that a second one repeats counts.
            const setup_view view = read_setup_window(window);
            const setup_view again = read_setup_window(window);
            const bool steady = again.bar == view.bar && again.status == view.status;
            // A window on its way out reads no bar: not a line of its own.
            if (steady && view.exists && view.bar >= 0 && (view.bar != last.bar || view.status != last.status)) {
                printf("  %3d%%  %s\n", view.bar, utf8(view.status).c_str());
                fflush(stdout);
                if (view.heading != last.heading && last.bar >= 0)
                    say("  heading: %s\n", one_line(view.heading));
                last = view;
                if (!running_shot && view.bar > 0 && view.cancel_shown) {
                    running_shot = true;
                    shoot(window, L"running");
                }
                if (given.stop && !cancel_pressed && view.bar > 0 && view.cancel_shown && view.cancel_enabled &&
                    view.status != L"Removing the setup files") {
                    cancel_pressed = true;
                    click_button(window, ID_CANCEL_BUTTON);
                    say("  pressed Cancel\n");
                }
            }
            if (view.exists && !ready_seen && view.status == L"Setup complete." && view.launch_shown) {
                ready_seen = true;
                shoot(window, L"ready");
                click_button(window, given.close ? ID_CLOSE_BUTTON : ID_LAUNCH_BUTTON);
                say(given.close ? "  pressed Close Setup\n" : "  pressed Launch Game\n");
            }
        }
        Sleep(POLL_MS);
    }
    printf("  launcher exit code: %lu\n", *code);
    // The game it started, or anything the package left, ends with the trial.
    if (!launcher.tree_ends_within(GAME_RUN_MS))
        printf("  a program of the package still ran %u s after the launcher ended: the trial ends it\n",
               GAME_RUN_MS / 1000);
    fflush(stdout);
    return 0;
}
