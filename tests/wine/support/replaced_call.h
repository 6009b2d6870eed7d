// Replacing the launcher's system calls in a test (common/system_calls.h).
// One entry for a scope, given as a member of the table so that the
// replacement's type is checked, and set by the entry's name:
//   replaced_call refused(g_system_calls.create_job, refusing_create_job);
// and the standard ones put back, all of them, between tests.
#pragma once

#include "common/system_calls.h"

template <typename Call>
struct call_of {
    using type = Call;
};

// Sets the entry of that name to with.
template <typename Call>
void replace_call(const system_call<Call>& entry, typename call_of<Call>::type with)
{
    set_system_call(entry.name, reinterpret_cast<any_system_call>(with));
}

// The entry's standard call, to make from a replacement.
template <typename Call>
Call standard_call_of(const system_call<Call>& entry)
{
    return reinterpret_cast<Call>(entry.standard);
}

// Sets the entry, and puts its standard call back when it goes.
template <typename Call>
class replaced_call {
public:
    // with: a function, or a lambda without captures.
    replaced_call(const system_call<Call>& entry, typename call_of<Call>::type with) : name_(entry.name)
    {
        replace_call(entry, with);
    }
    ~replaced_call() { set_system_call(name_, nullptr); }
    replaced_call(const replaced_call&) = delete;
    replaced_call& operator=(const replaced_call&) = delete;

private:
    const char* name_;
};

// Every entry back to its standard call: for a fixture's end, whatever its
// test replaced.
inline void put_back_system_calls()
{
    set_system_call(nullptr, nullptr);
}
