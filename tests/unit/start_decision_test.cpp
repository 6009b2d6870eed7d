#include "startup/start_decision.h"

#include <gtest/gtest.h>

namespace {

struct decision_case {
    const char* name;
    start_facts facts;
    start_way way;
};

// Each row of the decision table, plus the stamp variants that decide between
// removal and update. Facts that a road never gathers are filled with values
// that would change the answer if they were wrongly used.
const decision_case cases[] = {
    {"no_interpreter_game_present", {false, true, true, "1.0", "1.0"}, START_LAUNCH},
    {"no_interpreter_no_game", {false, true, false, "1.0", "1.0"}, START_NOT_SET_UP},
    {"no_script_game_present", {true, false, true, "1.0", "1.0"}, START_LAUNCH},
    {"no_script_no_game", {true, false, false, "1.0", "1.0"}, START_NOT_SET_UP},
    {"complete_setup_versions_match", {true, true, true, "1.0", "1.0"}, START_REMOVE_SETUP_AND_LAUNCH},
    {"complete_setup_versions_differ", {true, true, true, "1.0", "1.1"}, START_SETUP},
    {"complete_setup_case_differs", {true, true, true, "v1.0", "V1.0"}, START_SETUP},
    {"complete_setup_setup_version_empty", {true, true, true, "", ""}, START_SETUP},
    {"complete_setup_installed_version_empty", {true, true, true, "", "1.0"}, START_SETUP},
    {"complete_setup_no_game_versions_match", {true, true, false, "1.0", "1.0"}, START_SETUP},
    {"complete_setup_no_game_no_versions", {true, true, false, "", ""}, START_SETUP},
    {"stamps_not_read", {true, true, true, nullptr, nullptr}, START_SETUP},
};

class DecideStart : public testing::TestWithParam<decision_case> {};

TEST_P(DecideStart, TakesTheWayOfTheTable)
{
    EXPECT_EQ(decide_start(GetParam().facts), GetParam().way);
}

INSTANTIATE_TEST_SUITE_P(Table, DecideStart, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<decision_case>& info) { return std::string(info.param.name); });

}  // namespace
