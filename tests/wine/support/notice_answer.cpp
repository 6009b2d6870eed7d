#include "support/notice_answer.h"

#include "support/driver.h"

seen_notice read_notice(HWND dialog)
{
    seen_notice seen;
    seen.found = dialog != nullptr;
    if (!dialog)
        return seen;
    seen.message_box = GetDlgItem(dialog, 0xFFFF) != nullptr;
    seen.owner = GetWindow(dialog, GW_OWNER);
    seen.title = window_text(dialog);
    seen.text = notice_text(dialog);
    seen.buttons = dialog_buttons(dialog);
    for (int id : seen.buttons) {
        LONG style = GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE);
        if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            seen.default_button = id;
    }
    return seen;
}

notice_answerer::notice_answerer(int button)
    : thread_([this, button] {
          HWND dialog = wait_for_dialog(GetCurrentProcessId(), 10000);
          // Let the dialog finish setting itself up (focus, default button).
          Sleep(100);
          seen_ = read_notice(dialog);
          if (dialog)
              press(dialog, button);
      })
{
}

notice_answerer::~notice_answerer()
{
    if (thread_.joinable())
        thread_.join();
}

const seen_notice& notice_answerer::seen()
{
    if (thread_.joinable())
        thread_.join();
    return seen_;
}
