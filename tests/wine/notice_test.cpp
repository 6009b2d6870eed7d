// The five notice kinds and message(), shown for real and answered from a
// helper thread. This file builds twice: into a program with the common
// controls 6 manifest (task dialogs) and into one without it, where the task
// dialog cannot be shown and every notice must fall back to a message box.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/window_end.h"
#include "setup/setup_state.h"
#include "startup/notice.h"
#include "support/driver.h"
#include "support/end_watch.h"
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

// Under Wine each notice leaves its controls alive, hidden, under the
// launcher's keeper, and is itself there, with no child, when it is
// destroyed: nothing of it is destroyed where Wine 10's server can walk a
// window list for ever. The owner is active again afterwards, and the notice
// was never made active again on its way out. Elsewhere, the notice and its
// controls are destroyed as the system does it.
bool below(HWND window, HWND ancestor)
{
    for (HWND up = GetAncestor(window, GA_PARENT); up; up = GetAncestor(up, GA_PARENT))
        if (up == ancestor)
            return true;
    return false;
}

TEST_F(OwnerWindow, EachNoticeEndsApartAndLeavesItsOwnerActive)
{
    struct end_case {
        const char* kind;
        std::function<void(HWND)> show;
        int press;
        bool owned;
    };
    const end_case cases[] = {
        {"stop question, No", [](HWND w) { stop_question(w, TEXT); }, IDNO, true},
        {"error notice", [](HWND w) { g_win = w; error_notice(TEXT); }, IDOK, true},
        {"disc prompt, Cancel", [](HWND) { disc_prompt(TEXT); }, IDCANCEL, false},
        {"image question, Yes", [](HWND) { image_question(TEXT); }, IDYES, false},
    };
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.kind);
        SetActiveWindow(window);
        ASSERT_EQ(GetActiveWindow(), window);
        end_watch watch;
        ASSERT_TRUE(watch.hooked());
        std::vector<HWND> controls;
        HWND dialog = nullptr;
        notice_answerer answerer(c.press, [&](HWND shown) {
            dialog = shown;
            controls = controls_of(shown);
            watch.watch(shown);
        });
        c.show(window);
        g_win = nullptr;
        const seen_notice& seen = answerer.seen();
        ASSERT_TRUE(seen.found) << "no dialog appeared";
        ASSERT_FALSE(controls.empty());
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_TRUE(watch.destroyed);
        EXPECT_EQ(watch.activations, 0) << "made active again on its way out";
        if (c.owned)
            EXPECT_EQ(GetActiveWindow(), window) << "the owner is not active after the notice";
        if (under_wine()) {
            EXPECT_EQ(watch.parent_at_end, window_keeper());
            EXPECT_EQ(watch.child_at_end, nullptr) << "a control was still the dialog's when it went";
            for (HWND control : controls) {
                ASSERT_TRUE(IsWindow(control)) << "a control was destroyed with the dialog";
                EXPECT_FALSE(IsWindowVisible(control));
                EXPECT_TRUE(below(control, window_keeper()));
            }
        } else {
            for (HWND control : controls)
                EXPECT_FALSE(IsWindow(control));
        }
    }
}

}  // namespace
