// handle_line in-process: the UTF-8 conversion and its limit, and posting when
// the window's queue refuses or the window is gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/messages.h"
#include "setup/progress_slot.h"
#include "setup/reader.h"
#include "setup/setup_state.h"
#include "setup/window_post.h"
#include "support/bounded_thread.h"
#include "support/package.h"
#include "support/replaced_call.h"
#include "support/setup_session.h"

namespace {

class HandleLine : public testing::Test {
protected:
    // The texts of the progress reports posted since the last call.
    std::vector<std::wstring> posted_texts()
    {
        std::vector<std::wstring> texts;
        for (const progress_update& update : session.progress)
            texts.push_back(update.text);
        session.progress.clear();
        return texts;
    }

    temp_package package{L"lines"};
    setup_session session{package};
};

struct limit_case {
    const char* name;
    std::string prefix;
    std::string filler;  // one UTF-16 unit (ASCII) or two (a supplementary character)
    size_t units;        // of the whole line, before its terminator
    bool converted;
};

class ConversionLimit : public HandleLine, public testing::WithParamInterface<limit_case> {};

TEST_P(ConversionLimit, Is8191Units)
{
    const limit_case& c = GetParam();
    size_t filler_units = c.filler.size() == 1 ? 1 : 2;
    std::string line = c.prefix;
    for (size_t units = c.prefix.size(); units < c.units; units += filler_units)
        line += c.filler;
    handle_line(line.c_str());
    std::vector<std::wstring> texts = posted_texts();
    if (!c.converted) {
        EXPECT_TRUE(texts.empty());
        return;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), c.units - c.prefix.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionLimit,
    testing::Values(limit_case{"ascii_8191", "@progress 5 ", "a", 8191, true},
                    limit_case{"ascii_8192", "@progress 5 ", "a", 8192, false},
                    limit_case{"surrogates_8191", "@progress 5 ", "\xF0\x9F\x98\x80", 8191 - 1, true},
                    limit_case{"surrogates_8192", "@progress 5 ", "\xF0\x9F\x98\x80", 8192, false}),
    [](const testing::TestParamInfo<limit_case>& info) { return std::string(info.param.name); });

TEST_F(HandleLine, LongErrorTextIsCutTo2047Units)
{
    std::string line = "@error " + std::string(8191 - 7, 'e');
    handle_line(line.c_str());
    EXPECT_EQ(std::wstring(g_error), std::wstring(ERROR_TEXT_UNITS - 1, L'e'));
}

TEST_F(HandleLine, MalformedUtf8ComesOutAsReplacementCharacters)
{
    handle_line("@error bad \xFF end \xFE");
    EXPECT_STREQ(g_error, L"bad \uFFFD end \uFFFD");
    handle_line("@progress 3 \xFF\xFFok");
    EXPECT_EQ(posted_texts(), (std::vector<std::wstring>{L"\uFFFD\uFFFDok"}));
}

size_t process_memory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

TEST_F(HandleLine, GivesUpOnlyWhenTheWindowIsGoneAndFreesTheText)
{
    static std::atomic<unsigned> refused;
    refused = 0;
    replace_call(g_system_calls.post_message, [](HWND, UINT, WPARAM, LPARAM) -> BOOL {
        ++refused;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    });
    // While the window exists the reader keeps trying.
    bounded_thread worker([] { handle_line("@progress 1 kept"); });
    DWORD start = GetTickCount();
    while (refused < 5 && GetTickCount() - start < 5000)
        Sleep(10);
    EXPECT_GE(refused.load(), 5u);
    DestroyWindow(session.window());
    ASSERT_TRUE(worker.join_within(10000, "the reader kept trying after the window was gone"));

    // Each dropped copy is 16 KB: 3000 of them kept would be 48 MB.
    std::string line = "@progress 2 " + std::string(8000, 't');
    size_t before = process_memory();
    for (int i = 0; i < 3000; ++i)
        handle_line(line.c_str());
    EXPECT_LT(process_memory(), before + (8u << 20));
}

TEST_F(HandleLine, UnderAFloodOneMessageWaitsAndTheSlotHoldsTheNewest)
{
    // Nobody takes the reports meanwhile, as when the window is far behind a
    // flood of lines.
    replace_call(g_system_calls.post_message, PostMessageW);
    const int lines = 5000;
    bounded_thread worker([] {
        for (int i = 0; i < lines; ++i)
            handle_line(("@progress " + std::to_string(i) + " step " + std::to_string(i)).c_str());
    });
    ASSERT_TRUE(worker.join_within(30000, "a report waited for the window"));

    MSG message;
    int queued = 0;
    while (PeekMessageW(&message, session.window(), WM_SETUP_PROGRESS, WM_SETUP_PROGRESS, PM_REMOVE))
        ++queued;
    EXPECT_EQ(queued, 1) << "one message for all the reports";

    // The newest report, its text with it.
    progress_report report = {};
    ASSERT_TRUE(take_progress(&report));
    EXPECT_EQ(report.value, lines - 1);
    ASSERT_NE(report.status, nullptr);
    EXPECT_STREQ(report.status, (L"step " + std::to_wstring(lines - 1)).c_str());
    free(report.status);
    EXPECT_FALSE(take_progress(&report)) << "taken once";

    // Taken: the next report is posted again.
    handle_line("@progress 7 after");
    EXPECT_TRUE(PeekMessageW(&message, session.window(), WM_SETUP_PROGRESS, WM_SETUP_PROGRESS, PM_REMOVE));
    ASSERT_TRUE(take_progress(&report));
    EXPECT_EQ(report.value, 7);
    EXPECT_STREQ(report.status, L"after");
    free(report.status);
}

}  // namespace
