#include "support/notice_answer.h"

#include "support/driver.h"

seen_notice read_notice(HWND dialog)
{
    seen_notice seen;
    seen.found = dialog != nullptr;
    seen.dialog = dialog;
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

notice_answerer::notice_answerer(int button, std::function<void(HWND)> while_open)
    : thread_([this, button, while_open] {
          HWND dialog = wait_for_dialog(GetCurrentProcessId(), 10000);
          if (!dialog)
              return;
          // Let the dialog finish setting itself up (focus, default button).
          Sleep(100);
          seen_ = read_notice(dialog);
          if (while_open)
              while_open(dialog);
          if (IsWindow(dialog))
              press(dialog, button);
          seen_.gone = wait_until_gone(dialog, 5000);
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
