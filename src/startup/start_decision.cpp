#include "startup/start_decision.h"

#include "startup/version_stamp.h"

start_way decide_start(const start_facts& facts)
{
    // A setup folder counts only when both its interpreter and its script exist.
    if (!facts.interpreter_present || !facts.script_present)
        return facts.game_present ? START_LAUNCH : START_NOT_SET_UP;
    if (facts.game_present && facts.installed_version && facts.setup_version &&
        versions_match(facts.installed_version, facts.setup_version))
        return START_REMOVE_SETUP_AND_LAUNCH;
    return START_SETUP;
}
