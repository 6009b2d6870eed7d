#include "launcher/setup_outcome.h"

#include <gtest/gtest.h>

namespace {

int game_queries;
bool game_there;
bool ask_game()
{
    ++game_queries;
    return game_there;
}

struct outcome_case {
    const char* name;
    attempt_result result;
    bool game_exe;
    setup_outcome expected;
    bool game_asked;  // the game executable matters only for exit 0 with no flag set
};

const outcome_case cases[] = {
    // A confirmed stop wins over everything.
    {"stop_alone", {true, false, false, 1}, true, OUTCOME_CANCELLED, false},
    {"stop_over_ready", {true, true, false, 0}, true, OUTCOME_CANCELLED, false},
    {"stop_over_rejected_image", {true, false, true, 1}, true, OUTCOME_CANCELLED, false},
    {"stop_over_exit_0_with_game", {true, false, false, 0}, true, OUTCOME_CANCELLED, false},
    // Ready wins over a rejected image and does not need the game executable.
    {"ready", {false, true, false, 0}, false, OUTCOME_COMPLETE, false},
    {"ready_over_rejected_image", {false, true, true, 0}, true, OUTCOME_COMPLETE, false},
    // A rejected image wins over exit 0.
    {"rejected_image_exit_0_game_there", {false, false, true, 0}, true, OUTCOME_IMAGE_REJECTED, false},
    {"rejected_image_exit_3", {false, false, true, 3}, false, OUTCOME_IMAGE_REJECTED, false},
    // Exit 0 counts only with the game executable present.
    {"exit_0_with_game", {false, false, false, 0}, true, OUTCOME_COMPLETE, true},
    {"exit_0_without_game", {false, false, false, 0}, false, OUTCOME_FAILED, true},
    {"exit_1_with_game", {false, false, false, 1}, true, OUTCOME_FAILED, false},
    {"exit_3", {false, false, false, 3}, false, OUTCOME_FAILED, false},
    {"crash_code", {false, false, false, 0xC0000005u}, true, OUTCOME_FAILED, false},
    {"exit_max", {false, false, false, 0xFFFFFFFFu}, true, OUTCOME_FAILED, false},
};

class DecideOutcome : public testing::TestWithParam<outcome_case> {};

TEST_P(DecideOutcome, FirstRuleThatHoldsWins)
{
    const outcome_case& c = GetParam();
    game_queries = 0;
    game_there = c.game_exe;
    EXPECT_EQ(decide_outcome(c.result, ask_game), c.expected);
    EXPECT_EQ(game_queries, c.game_asked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DecideOutcome, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<outcome_case>& info) { return std::string(info.param.name); });

// Over every combination, properties that each hold on their own; the table
// above pins the precedence itself.
TEST(DecideOutcome, EveryCombinationKeepsItsProperties)
{
    for (int flags = 0; flags < 8; ++flags)
        for (uint32_t code : {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu})
            for (bool game : {false, true}) {
                SCOPED_TRACE(testing::Message() << "flags " << flags << " code " << code << " game " << game);
                attempt_result r = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, code};
                game_there = game;
                game_queries = 0;
                setup_outcome outcome = decide_outcome(r, ask_game);
                const bool any_flag = r.cancelled || r.ready || r.image_error;
                // A stop wins whatever else holds.
                if (r.cancelled)
                    EXPECT_EQ(outcome, OUTCOME_CANCELLED);
                // Each outcome needs its own evidence.
                if (outcome == OUTCOME_CANCELLED)
                    EXPECT_TRUE(r.cancelled);
                if (outcome == OUTCOME_IMAGE_REJECTED)
                    EXPECT_TRUE(r.image_error);
                if (outcome == OUTCOME_COMPLETE)
                    EXPECT_TRUE(r.ready || (code == 0 && game));
                // A ready report is never turned into a failure or a rejection.
                if (r.ready)
                    EXPECT_TRUE(outcome == OUTCOME_COMPLETE || outcome == OUTCOME_CANCELLED);
                // Without any report, only exit 0 with the game counts as done.
                if (!any_flag)
                    EXPECT_EQ(outcome == OUTCOME_COMPLETE, code == 0 && game);
                // The game executable is looked at only when nothing else decides, and at most once.
                EXPECT_EQ(game_queries, !any_flag && code == 0 ? 1 : 0);
            }
}

}  // namespace
