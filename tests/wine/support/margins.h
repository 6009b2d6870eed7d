// How close a test's bounded waits came to their limits. Each wait that got
// what it waited for notes its time by name; the test programs' listener
// (margins_listener.cpp) writes one line per test from what was noted.
// Platform-free; any thread may note.
#pragma once

#include <string>
#include <vector>

struct wait_margin {
    std::string name;
    unsigned long longest_ms = 0;
    unsigned long limit_ms = 0;
    unsigned count = 0;
};

// A wait that ended with what it waited for, took_ms after it began (a poll
// that found it just after its limit too: the closest call of all). A wait
// that ran out is no margin (its test fails, or meant it to run out): its
// caller does not note it. A look without a limit (0) is no wait, and is not
// noted.
void note_wait(const char* name, unsigned long took_ms, unsigned long limit_ms);

// The waits noted since the last call, one entry per name and limit (the
// longest of them), in the order first noted; forgets them.
std::vector<wait_margin> take_wait_margins();

// A test's line: "PROGRAM<TAB>TEST<TAB>MS" then "<TAB>NAME=LONGEST/LIMIT" for
// each wait, and a line feed.
std::string margins_line(const std::string& program, const std::string& test, unsigned long test_ms,
                         const std::vector<wait_margin>& waits);
