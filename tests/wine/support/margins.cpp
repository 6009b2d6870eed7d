/*
 * Waits are merged into one list under a mutex as they are noted, then taken out as a batch that
 * margins_line formats without touching shared state.
 */
#include "support/margins.h"

#include <mutex>

namespace {
std::mutex g_lock;
std::vector<wait_margin> g_noted;
}  // namespace

void note_wait(const char* name, unsigned long took_ms, unsigned long limit_ms)
{
    if (limit_ms == 0)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    // Waits of 30 and then 80 ms against a limit of 1000 leave one entry with longest 80 and count
    // 2; another limit gets its own entry.
    for (wait_margin& noted : g_noted)
        if (noted.name == name && noted.limit_ms == limit_ms) {
            if (took_ms > noted.longest_ms)
                noted.longest_ms = took_ms;
            ++noted.count;
            return;
        }
    g_noted.push_back({name, took_ms, limit_ms, 1});
}

std::vector<wait_margin> take_wait_margins()
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<wait_margin> taken;
    // Swapped under the lock, so a concurrent note lands in this batch or the next.
    taken.swap(g_noted);
    return taken;
}

std::string margins_line(const std::string& program, const std::string& test, unsigned long test_ms,
                         const std::vector<wait_margin>& waits)
{
    std::string line = program + '\t' + test + '\t' + std::to_string(test_ms);
    for (const wait_margin& wait : waits)
        line += '\t' + wait.name + '=' + std::to_string(wait.longest_ms) + '/' + std::to_string(wait.limit_ms);
    return line + '\n';
}
