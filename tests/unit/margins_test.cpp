/*
 * Exercises the record of how close waits came to their limits: note_wait adds to a store that
 * threads share, take_wait_margins hands the entries over and empties it, and margins_line turns
 * them into one line of text. The tests that note waits first take and drop what is there, since
 * entries left from earlier would upset their counts.
 */
#include "support/margins.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Margins, ALookWithoutALimitIsNoWaitAndALatePollIsTheClosestCall)
{
    take_wait_margins();
    note_wait("a look", 0, 0);       // no limit: a look, not a wait
    note_wait("came", 10020, 10000);  // a poll that found it just after its limit
    std::vector<wait_margin> noted = take_wait_margins();
    // An assertion that ends the test, as the indexing below needs the entry to exist.
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].name, "came");
    EXPECT_EQ(noted[0].longest_ms, 10020u);
}

TEST(Margins, EachNameAndLimitKeepsItsLongestInTheOrderFirstNoted)
{
    take_wait_margins();
    note_wait("dialog", 300, 5000);
    note_wait("end", 20, 10000);
    note_wait("dialog", 4200, 5000);
    note_wait("dialog", 100, 5000);
    // A larger wait than the first 300 but under another limit: it must neither raise the count of
    // 3 nor merge with the 4200 kept for 5000.
    note_wait("dialog", 700, 60000);  // the same wait with another limit is another margin
    std::vector<wait_margin> noted = take_wait_margins();
    ASSERT_EQ(noted.size(), 3u);
    EXPECT_EQ(noted[0].name, "dialog");
    EXPECT_EQ(noted[0].longest_ms, 4200u);
    EXPECT_EQ(noted[0].limit_ms, 5000u);
    EXPECT_EQ(noted[0].count, 3u);
    EXPECT_EQ(noted[1].name, "end");
    EXPECT_EQ(noted[2].limit_ms, 60000u);
    EXPECT_EQ(noted[2].longest_ms, 700u);
    EXPECT_TRUE(take_wait_margins().empty()) << "taken means forgotten: the next test starts with none";
}

TEST(Margins, WaitsNotedFromManyThreadsAreAllCounted)
{
    take_wait_margins();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The threads note distinct values, 0 to 7999 in all, so a lost update shows in the
            // count, and the longest is 7 * 1000 + 999.
            for (int i = 0; i < 1000; ++i)
                note_wait("shared", static_cast<unsigned long>(t * 1000 + i), 10000);
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<wait_margin> noted = take_wait_margins();
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].count, 8000u);
    EXPECT_EQ(noted[0].longest_ms, 7999u);
}

TEST(Margins, TheLineNamesTheProgramTheTestItsTimeAndEachWait)
{
    std::vector<wait_margin> waits = {{"wait_for_dialog", 149, 60000, 2}, {"notice settle (title and text)", 3, 5000, 1}};
    // Each wait is written as name=longest/limit after a tab; the counts, 2 and 1 here, do not
    // appear.
    EXPECT_EQ(margins_line("setup_guard_tests", "Second.Launcher", 957, waits),
              "setup_guard_tests\tSecond.Launcher\t957\twait_for_dialog=149/60000\tnotice settle (title and text)=3/5000\n");
    EXPECT_EQ(margins_line("p", "T.t", 0, {}), "p\tT.t\t0\n");
}

}  // namespace
