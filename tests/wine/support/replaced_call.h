// Replacing the launcher's system calls in a test (common/system_calls.h).
// One entry for a scope, named as a member of the table:
//   replaced_call refused(g_system_calls.create_job, refusing_create_job);
// and the standard ones put back, all of them, between tests.
#pragma once

#include "common/system_calls.h"

template <typename Call>
struct call_of {
    using type = Call;
};

// Sets the entry, and puts its standard call back when it goes.
template <typename Call>
class replaced_call {
public:
    // with: a function, or a lambda without captures.
    replaced_call(system_call<Call>& entry, typename call_of<Call>::type with) : entry_(entry) { entry_.current = with; }
    ~replaced_call() { entry_.current = entry_.standard; }
    replaced_call(const replaced_call&) = delete;
    replaced_call& operator=(const replaced_call&) = delete;

private:
    system_call<Call>& entry_;
};

// Every entry back to its standard call: for a fixture's end, whatever its
// test replaced.
void put_back_system_calls();
