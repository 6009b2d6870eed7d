// The five notice kinds and message(), shown for real and answered from a
// helper thread. This file builds twice: into a program with the common
// controls 6 manifest (task dialogs) and into one without it, where the task
// dialog cannot be shown and every notice must fall back to a message box.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "setup/setup_state.h"
#include "startup/notice.h"
#include "support/notice_answer.h"

#ifndef KZ_EXPECT_FALLBACK
#define KZ_EXPECT_FALLBACK 0
#endif

namespace {

const wchar_t TEXT[] = L"First line.\n\nSecond paragraph with \"quotes\" and Jörg ✓ 日本.";

struct kind_case {
    const char* name;
    std::function<int()> show;  // returns the answer as the caller sees it (1 = accepted)
    std::vector<int> buttons;
    int default_button;  // 0: the first button
    int press;
    int accepted;  // what show() returns for that press
};

const kind_case kinds[] = {
    {"error_notice", [] { error_notice(TEXT); return 1; }, {IDOK}, 0, IDOK, 1},
    {"information_notice", [] { information_notice(TEXT); return 1; }, {IDOK}, 0, IDOK, 1},
    {"message_error", [] { message(TEXT, MB_ICONERROR); return 1; }, {IDOK}, 0, IDOK, 1},
    {"disc_prompt_ok", [] { return int(disc_prompt(TEXT)); }, {IDOK, IDCANCEL}, 0, IDOK, 1},
    {"disc_prompt_cancel", [] { return int(disc_prompt(TEXT)); }, {IDOK, IDCANCEL}, 0, IDCANCEL, 0},
    {"image_question_yes", [] { return int(image_question(TEXT)); }, {IDYES, IDNO}, 0, IDYES, 1},
    {"image_question_no", [] { return int(image_question(TEXT)); }, {IDYES, IDNO}, 0, IDNO, 0},
    {"stop_question_yes", [] { return int(stop_question(nullptr, TEXT)); }, {IDYES, IDNO}, IDNO, IDYES, 1},
    {"stop_question_no", [] { return int(stop_question(nullptr, TEXT)); }, {IDYES, IDNO}, IDNO, IDNO, 0},
};

void PrintTo(const kind_case& kind, std::ostream* out) { *out << kind.name; }

class NoticeKind : public testing::TestWithParam<kind_case> {};

TEST_P(NoticeKind, ShowsItsButtonsAndReportsTheAnswer)
{
    const kind_case& kind = GetParam();
    g_win = nullptr;
    notice_answerer answerer(kind.press);
    int answer = kind.show();
    const seen_notice& seen = answerer.seen();
    ASSERT_TRUE(seen.found) << "no dialog appeared";
    EXPECT_EQ(seen.message_box, bool(KZ_EXPECT_FALLBACK));
    EXPECT_EQ(seen.title, L"Kestrune Zorizu");
    EXPECT_EQ(seen.text, TEXT);
    EXPECT_EQ(seen.buttons, kind.buttons);
    EXPECT_EQ(seen.default_button, kind.default_button ? kind.default_button : kind.buttons.front());
    EXPECT_EQ(answer, kind.accepted);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NoticeKind, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<kind_case>& info) { return std::string(info.param.name); });

// A window to own notices, made in the test's thread.
class OwnerWindow : public testing::Test {
protected:
    void SetUp() override
    {
        window = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        g_win = nullptr;
        DestroyWindow(window);
    }
    HWND window = nullptr;
};

TEST_F(OwnerWindow, EachKindHasItsOwner)
{
    struct owner_case {
        const char* kind;
        bool setup_window_open;        // g_win holds the window
        std::function<void(HWND)> show;  // given the window
        int press;
        bool owned;  // owned by the window, or by nobody
    };
    const owner_case cases[] = {
        {"error notice", true, [](HWND) { error_notice(TEXT); }, IDOK, true},
        {"information notice", true, [](HWND) { information_notice(TEXT); }, IDOK, true},
        {"error notice, no setup window", false, [](HWND) { error_notice(TEXT); }, IDOK, false},
        {"disc prompt", true, [](HWND) { disc_prompt(TEXT); }, IDCANCEL, false},
        {"image question", true, [](HWND) { image_question(TEXT); }, IDNO, false},
        {"stop question", false, [](HWND w) { stop_question(w, TEXT); }, IDNO, true},
    };
    for (const owner_case& c : cases) {
        SCOPED_TRACE(c.kind);
        g_win = c.setup_window_open ? window : nullptr;
        notice_answerer answerer(c.press);
        c.show(window);
        const seen_notice& seen = answerer.seen();
        // An unowned row would pass with no dialog at all.
        EXPECT_TRUE(seen.found) << "no dialog appeared";
        if (seen.found)
            EXPECT_EQ(seen.owner, c.owned ? window : nullptr);
    }
}

}  // namespace
