#include "startup/notice.h"

#include "common/setup_window_handle.h"
#include "common/system_calls.h"
#include "common/window_end.h"

static const wchar_t TITLE[] = L"Kestrune Zorizu";

int notice(HWND owner, const wchar_t* text, UINT type, int default_button)
{
    watch_dialog_ends(L"comctl32.dll");
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.pszWindowTitle = TITLE;
    config.pszContent = text;
    config.nDefaultButton = default_button;
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
        // No way out but Yes or No: Esc, Alt+F4 and the close box do nothing.
        config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
        config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
        break;
    case MB_OKCANCEL:
        config.dwCommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        break;
    default:
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        break;
    }
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        config.pszMainIcon = TD_ERROR_ICON;
        break;
    case MB_ICONWARNING:
        config.pszMainIcon = TD_WARNING_ICON;
        break;
    default:  // the task dialog has no question icon
        config.pszMainIcon = TD_INFORMATION_ICON;
        break;
    }
    int answer = 0;
    if (FAILED(g_system_calls.task_dialog(&config, &answer, nullptr, nullptr))) {
        watch_dialog_ends(L"user32.dll");
        answer = MessageBoxW(owner, text, TITLE, type);
    }
    return answer;
}

// g_win while it is a window: after a broken message loop it may keep a dead
// handle for a worker that still posts to it.
static HWND notice_owner()
{
    return IsWindow(g_win) ? g_win : nullptr;
}

void message(const wchar_t* text, UINT type)
{
    notice(notice_owner(), text, type, 0);
}

void error_notice(const wchar_t* text)
{
    notice(notice_owner(), text, MB_OK | MB_ICONERROR, 0);
}

void information_notice(const wchar_t* text)
{
    notice(notice_owner(), text, MB_OK | MB_ICONINFORMATION, 0);
}

bool disc_prompt(const wchar_t* text)
{
    return notice(nullptr, text, MB_OKCANCEL | MB_ICONINFORMATION, 0) == IDOK;
}

bool image_question(const wchar_t* text)
{
    return notice(nullptr, text, MB_YESNO | MB_ICONWARNING, 0) == IDYES;
}

bool stop_question(HWND window, const wchar_t* text)
{
    // The default is given twice: IDNO reaches the task dialog alone, MB_DEFBUTTON2 the message
    // box alone. Dropping either would make Yes the default on that path.
    return notice(window, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO) == IDYES;
}
