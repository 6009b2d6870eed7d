// The real launcher's setup way under load and faults, under Wine: a flood of
// progress lines, a quarter gigabyte of arbitrary bytes, odd lines, children
// that end badly or leave others behind, a setup folder that cannot be removed
// entirely, and package paths at the length where programs stop starting.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <tlhelp32.h>

#include "random_bytes.h"
#include "support/bounded_thread.h"
#include "support/driver.h"
#include "support/notice_answer.h"
#include "support/package.h"
#include "support/recorded_process.h"
#include "support/setup_scenario.h"
#include "support/setup_texts.h"
#include "support/setup_view.h"

namespace {

const wchar_t UNEXPECTED[] = L"it stopped unexpectedly.";
// Bounds a big run (a flood, the big stream) so that a slow one fails with its
// own message: about 5 s here idle, 15 s with both cores busy. The ctest limit
// of each group holds this and the other bounds of all its cases.
constexpr unsigned BIG_RUN_MS = 60000;
// A window that takes this long to answer counts as hung.
constexpr unsigned PROBE_BOUND_MS = 5000;

// The failure notice: its text checked, then answered; the launcher's exit code.
std::optional<DWORD> answer_failure(child_process& launcher, const std::wstring& reason, unsigned timeout_ms)
{
    HWND notice = wait_for_dialog(launcher.id(), timeout_ms);
    EXPECT_NE(notice, nullptr) << "no failure notice";
    if (!notice)
        return launcher.wait(0);
    EXPECT_TRUE(windows_of(launcher.id(), SETUP_WINDOW_CLASS).empty()) << "the window is gone before the notice";
    EXPECT_EQ(notice_text(notice), failure_text(reason));
    press(notice, IDOK);
    return launcher.wait(SETUP_WAIT_MS);
}

// One WM_NULL round trip to the window; false when it did not answer in time.
// A window destroyed meanwhile is not a hang.
bool window_answers(HWND window)
{
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, PROBE_BOUND_MS, &result))
        return true;
    return GetLastError() != ERROR_TIMEOUT && !IsWindow(window);
}

// Index of the first byte where the two differ; npos when they are equal.
size_t first_difference(const std::string& a, const std::string& b)
{
    auto mismatch = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
    size_t at = static_cast<size_t>(mismatch.first - a.begin());
    return at == std::min(a.size(), b.size()) && a.size() == b.size() ? std::string::npos : at;
}

// Status line and bar read in one go: the status is read before and after the
// bar, and both happen in one message of the window, so equal readings
// bracket a bar that belongs to that status.
struct status_and_bar {
    bool consistent = false;
    std::wstring status;
    int bar = -1;
};

status_and_bar read_status_and_bar(HWND window)
{
    HWND status = control_of_class(window, L"Static", 1);
    HWND bar = control_of_class(window, PROGRESS_CLASSW);
    status_and_bar seen;
    std::wstring before = window_text(status);
    DWORD_PTR position = 0;
    if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, PROBE_BOUND_MS, &position))
        return seen;
    seen.status = window_text(status);
    seen.bar = static_cast<int>(position);
    seen.consistent = IsWindow(window) && seen.status == before;
    return seen;
}

// ==== 1. a million progress lines =================================================

std::string flood_line(unsigned long i)
{
    char line[64];
    snprintf(line, sizeof line, "@progress %lu line %lu\n", i % 101, i);
    return line;
}

std::string flood_log(unsigned long lines, const std::string& after)
{
    std::string log;
    log.reserve(lines * 24 + after.size());
    for (unsigned long i = 1; i <= lines; ++i)
        log += flood_line(i);
    return log + after;
}

// Tallies readings of a window under a flood: every consistent reading must
// pair a line's status with that line's bar, and line numbers never go back.
struct flood_watch {
    unsigned long latest = 0;
    int readings = 0, mismatched = 0, backwards = 0, unanswered = 0;

    status_and_bar look(HWND window)
    {
        if (!window_answers(window))
            ++unanswered;
        status_and_bar now = read_status_and_bar(window);
        if (now.consistent && now.status.rfind(L"line ", 0) == 0) {
            unsigned long line = std::stoul(now.status.substr(5));
            ++readings;
            if (now.bar != static_cast<int>(line % 101))
                ++mismatched;
            if (line < latest)
                ++backwards;
            latest = line;
        }
        return now;
    }
    void expect_sound() const
    {
        EXPECT_EQ(mismatched, 0) << "of " << readings << " readings";
        EXPECT_EQ(backwards, 0);
        EXPECT_EQ(unanswered, 0);
    }
};

// The flood shown to its last line, then the exit reported.
void flood_to_the_end(unsigned long lines, unsigned bound_ms)
{
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "flood " + std::to_string(lines) + "\nwaitfor go.txt\nprint @error flood done\nexit 3\n");
    add_disc_data(package);

    DWORD start = GetTickCount();
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    const std::wstring last = L"line " + std::to_wstring(lines);
    flood_watch watch;
    status_and_bar now;
    while (GetTickCount() - start < bound_ms) {
        now = watch.look(window);
        if (now.consistent && now.status == last)
            break;
        Sleep(20);
    }
    DWORD shown_ms = GetTickCount() - start;
    printf("[ timing ] %lu lines: the last shown after %lu ms (line %lu at the end)\n", lines,
           static_cast<unsigned long>(shown_ms), watch.latest);
    ASSERT_EQ(now.status, last) << "the last line never showed";
    EXPECT_EQ(now.bar, static_cast<int>(lines % 101));
    watch.expect_sound();

    // Nothing more comes while the child waits: no notice, the state stays.
    // Once the log holds the whole flood the reader has taken all there is;
    // an exit reported wrongly would show as a notice within the bound.
    const std::string flooded = flood_log(lines, "");
    DWORD waited = GetTickCount();
    while (package.read(L"game\\setup.log").size() < flooded.size() && GetTickCount() - waited < SETUP_WAIT_MS)
        Sleep(20);
    EXPECT_EQ(package.read(L"game\\setup.log").size(), flooded.size()) << "the reader has not taken the whole flood";
    EXPECT_EQ(wait_for_dialog(launcher.id(), 2000), nullptr) << "a notice while the child still runs";
    status_and_bar still = read_status_and_bar(window);
    EXPECT_EQ(still.status, last);
    EXPECT_EQ(still.bar, static_cast<int>(lines % 101));

    package.write(L"go.txt", "");
    EXPECT_EQ(answer_failure(launcher, L"flood done", SETUP_WAIT_MS), std::optional<DWORD>(1));
    std::string log = package.read(L"game\\setup.log");
    std::string expected = flood_log(lines, "@error flood done\n");
    EXPECT_EQ(log.size(), expected.size());
    EXPECT_EQ(first_difference(log, expected), std::string::npos) << "the log differs from what was written";
}

TEST(Flood, FiveThousandLinesEndOnTheLastThenTheExitIsReported)
{
    flood_to_the_end(5000, BIG_RUN_MS);
}

// The window keeps up with a flood: it never falls a backlog behind.
TEST(Flood, AMillionLinesEndOnTheLastThenTheExitIsReported)
{
    flood_to_the_end(1000000, BIG_RUN_MS);
}

// The reader is not held up by the window: every line reaches the log, and
// the window answers all along.
TEST(Flood, AMillionLinesReachTheLogWhileTheWindowKeepsAnswering)
{
    const unsigned long lines = 1000000;
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, "record child.txt\nflood 1000000\nwaitfor go.txt\nexit 3\n");
    add_disc_data(package);
    const std::string expected = flood_log(lines, "");

    DWORD start = GetTickCount();
    std::optional<recorded_process> child;
    {
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
        ASSERT_NE(window, nullptr);
        child.emplace(package, L"child.txt");
        ASSERT_TRUE(child->opened());
        flood_watch watch;
        std::string log;
        status_and_bar now;
        while (GetTickCount() - start < BIG_RUN_MS) {
            now = watch.look(window);
            log = package.read(L"game\\setup.log");  // the launcher lets others read it
            if (log.size() >= expected.size())
                break;
            Sleep(200);
        }
        DWORD logged_ms = GetTickCount() - start;
        printf("[ timing ] %lu lines in the log after %lu ms; the window shows \"%ls\", bar %d\n", lines,
               static_cast<unsigned long>(logged_ms), now.status.c_str(), now.bar);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(lines));
        EXPECT_EQ(log.substr(0, log.find('\n') + 1), flood_line(1));
        EXPECT_EQ(log.size(), expected.size());
        EXPECT_EQ(first_difference(log, expected), std::string::npos) << "the log differs from what was written";
        watch.expect_sound();
        EXPECT_TRUE(child->running());
        // Ended from outside: its job goes with it, and the child with the job.
    }
    EXPECT_TRUE(child->ends_within(SETUP_WAIT_MS));
}

// ==== 2. a quarter gigabyte with every byte value ====================================

constexpr size_t STREAM_BYTES = size_t(256) << 20;
constexpr uint64_t STREAM_SEED = 20240917;

TEST(BigStream, EveryByteReachesTheLogAndTheWindowKeepsAnswering)
{
    temp_package package(SETUP_PACKAGE_NAME);
    // The line feed ends the stream's last line, so the error line stands alone.
    lay_out_setup(package, "random " + std::to_string(STREAM_BYTES) + " " + std::to_string(STREAM_SEED) +
                               "\nhex 0a\nprint @error stream done\nexit 3\n");
    add_disc_data(package);

    DWORD start = GetTickCount();
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);

    int answered = 0, unanswered = 0;
    DWORD slowest = 0;
    while (IsWindow(window) && windows_of(launcher.id(), L"#32770").empty() && GetTickCount() - start < BIG_RUN_MS) {
        DWORD sent = GetTickCount();
        if (window_answers(window)) {
            ++answered;
            slowest = std::max(slowest, GetTickCount() - sent);
        } else {
            ++unanswered;
        }
        Sleep(10);
    }
    DWORD flowed_ms = GetTickCount() - start;
    EXPECT_GT(answered, 0);
    EXPECT_EQ(unanswered, 0) << "the window did not answer within " << PROBE_BOUND_MS << " ms";
    EXPECT_EQ(answer_failure(launcher, L"stream done", SETUP_WAIT_MS), std::optional<DWORD>(1));
    printf("[ timing ] %zu bytes through the launcher in %lu ms; %d probes, slowest answer %lu ms\n", STREAM_BYTES,
           static_cast<unsigned long>(flowed_ms), answered, static_cast<unsigned long>(slowest));

    // Compared in chunks against the stream computed anew: no 256 MB copies.
    std::ifstream log(std::filesystem::path(package.path(L"game\\setup.log")), std::ios::binary);
    ASSERT_TRUE(log.is_open());
    uint64_t state = STREAM_SEED;
    std::string expected(1 << 20, '\0'), got(1 << 20, '\0');
    size_t checked = 0;
    for (; checked < STREAM_BYTES; checked += expected.size()) {
        random_bytes(state, reinterpret_cast<unsigned char*>(expected.data()), expected.size());
        log.read(got.data(), static_cast<std::streamsize>(got.size()));
        ASSERT_EQ(static_cast<size_t>(log.gcount()), got.size()) << "the log ends early, after " << checked;
        size_t at = first_difference(got, expected);
        ASSERT_EQ(at, std::string::npos) << "first difference at byte " << checked + at;
    }
    std::string tail((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(tail, "\n@error stream done\n");
}

// ==== 3. odd output ================================================================

// A scenario line and the bytes it writes, so a case spells each out once.
struct step {
    std::string scenario;
    std::string output;
};

step print(const std::string& text) { return {"print " + text + "\n", text + "\n"}; }
step pad(size_t size, const std::string& text)
{
    return {"pad " + std::to_string(size) + " " + text + "\n", text + std::string(size - text.size(), 'x') + "\n"};
}
step bytes(const std::string& raw)
{
    std::string line = "hex";
    for (unsigned char byte : raw) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02x", byte);
        line += hex;
    }
    return {line + "\n", raw};
}
step pause(int stage) { return {"waitfor go" + std::to_string(stage) + ".txt\n", ""}; }
step quit(int code) { return {"exit " + std::to_string(code) + "\n", ""}; }

struct shown {
    std::wstring status;
    int bar;
};

struct odd_case {
    const char* name;
    std::vector<step> steps;
    std::vector<shown> stages;  // what shows at pause 1, 2, ...
    std::wstring reason;        // in the failure notice
};

const odd_case odd_cases[] = {
    {"progress_line_of_100000_bytes",
     {print("@progress 20 before"), pause(1), pad(100000, "@progress 77 long "), print("@progress 30 after"), pause(2),
      print("@error done"), quit(3)},
     {{L"before", 20}, {L"after", 30}},
     L"done"},
    {"error_line_of_100000_bytes",
     {print("@error kept"), pad(100000, "@error long "), print("@progress 40 after"), pause(1), quit(3)},
     {{L"after", 40}},
     L"kept"},
    {"last_line_without_line_feed",
     {print("@progress 40 mid"), pause(1), print("@error first"), bytes("@error last words"), quit(3)},
     {{L"mid", 40}},
     L"last words"},
    {"last_line_with_carriage_return_only",
     {print("@error first"), bytes("@error last words\r"), quit(3)},
     {},
     L"last words"},
    {"invalid_utf8_only",
     {print("@progress 12 before"), pause(1), bytes("\xff\xfe\n"), bytes("\xc0\xaf\n"), bytes("\xed\xa0\x80\n"),
      bytes("\xf8\x88\x80\x80\x80\n"), bytes("\x80\x80\x80\n"), bytes("\xc3\n"), print("@progress 13 after"), pause(2),
      bytes("\xe6\x97"), quit(3)},
     {{L"before", 12}, {L"after", 13}},
     UNEXPECTED},
};

class OddOutput : public testing::TestWithParam<odd_case> {};

TEST_P(OddOutput, OnlyWellFormedLinesActAndTheLogKeepsEveryByte)
{
    const odd_case& c = GetParam();
    std::string scenario, written;
    for (const step& s : c.steps) {
        scenario += s.scenario;
        written += s.output;
    }
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, scenario);
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    std::vector<setup_view> seen;
    for (size_t stage = 0; stage < c.stages.size(); ++stage) {
        const shown& expected = c.stages[stage];
        setup_view view = wait_for_view(
            window, [&](const setup_view& v) { return v.status == expected.status && v.bar == expected.bar; },
            SETUP_WAIT_MS, &seen);
        ASSERT_EQ(view.status, expected.status) << "stage " << stage + 1;
        ASSERT_EQ(view.bar, expected.bar);
        package.write(L"go" + std::to_wstring(stage + 1) + L".txt", "");
    }
    for (const setup_view& v : seen) {
        bool known = v.status == L"Starting" ||
                     std::any_of(c.stages.begin(), c.stages.end(), [&](const shown& s) { return s.status == v.status; });
        EXPECT_TRUE(known) << "unexpected status of " << v.status.size() << " units";
    }
    EXPECT_EQ(answer_failure(launcher, c.reason, SETUP_WAIT_MS), std::optional<DWORD>(1));
    std::string log = package.read(L"game\\setup.log");
    EXPECT_EQ(log.size(), written.size());
    EXPECT_EQ(first_difference(log, written), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, OddOutput, testing::ValuesIn(odd_cases),
                         [](const testing::TestParamInfo<odd_case>& info) { return std::string(info.param.name); });

// ==== 4. how the child ends ==========================================================

enum class ending {
    crash,           // an access violation
    killed,          // terminated from outside by its pid
    keeper,          // its child holds the pipe, asleep: it ends with the setup
    dropper,         // its child runs on without the pipe
};

struct end_case {
    const char* name;
    ending way;
    std::string scenario;      // setup.py; the child records child.txt, then waits for go.txt
    std::string grandchild;    // setup\tools\grand.txt; records grand.txt
    std::wstring reason;       // in the failure notice
    std::optional<DWORD> child_exit;
};

const end_case end_cases[] = {
    {"crash", ending::crash, "record child.txt\nwaitfor go.txt\nprint @progress 5 working\ncrash\n", "", UNEXPECTED,
     EXCEPTION_ACCESS_VIOLATION},
    {"killed_from_outside", ending::killed,
     "record child.txt\nprint @error killed\nprint @progress 5 working\nwaitfor never.txt\n", "", L"killed", 77},
    {"grandchild_keeps_pipe", ending::keeper,
     "spawn keep setup\\tools\\grand.txt\nwaitfor grand.txt\nrecord child.txt\nwaitfor go.txt\n"
     "print @error child gave up\nexit 3\n",
     "print grandchild still here\nrecord grand.txt\nwaitfor never.txt\n", L"child gave up", 3},
    {"grandchild_without_pipe", ending::dropper,
     "spawn drop setup\\tools\\grand.txt\nwaitfor grand.txt\nrecord child.txt\nwaitfor go.txt\n"
     "print @error dropped\nexit 3\n",
     "record grand.txt\nwaitfor never.txt\n", L"dropped", 3},
};

class ChildEnd : public testing::TestWithParam<end_case> {};

TEST_P(ChildEnd, IsReportedAndNothingStaysRunning)
{
    const end_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, c.scenario);
    if (!c.grandchild.empty())
        package.write(L"setup\\tools\\grand.txt", c.grandchild);
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    recorded_process child(package, L"child.txt");
    ASSERT_TRUE(child.opened());
    EXPECT_TRUE(child.in_job);
    std::optional<recorded_process> grandchild;
    if (!c.grandchild.empty()) {
        grandchild.emplace(package, L"grand.txt");
        ASSERT_TRUE(grandchild->opened());
        EXPECT_TRUE(grandchild->in_job);
    }

    if (c.way == ending::killed) {
        ASSERT_EQ(wait_for_view(window, [](const setup_view& v) { return v.status == L"working"; }, SETUP_WAIT_MS)
                      .status,
                  L"working");
        ASSERT_TRUE(child.terminate(*c.child_exit));
    } else {
        package.write(L"go.txt", "");
    }
    ASSERT_TRUE(child.ends_within(SETUP_WAIT_MS));
    EXPECT_EQ(child.exit_code(), c.child_exit);

    HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(notice, nullptr) << "the end was not reported";
    // What the child left running, with the pipe or without, has ended with it.
    if (grandchild)
        EXPECT_TRUE(grandchild->ends_within(SETUP_WAIT_MS)) << "left running after the setup";
    EXPECT_EQ(answer_failure(launcher, c.reason, SETUP_WAIT_MS), std::optional<DWORD>(1));
    EXPECT_FALSE(child.running());
    if (grandchild)
        EXPECT_FALSE(grandchild->running());
    std::string log = package.read(L"game\\setup.log");
    if (c.way == ending::keeper)
        EXPECT_NE(log.find("grandchild still here\n"), std::string::npos) << "the grandchild's output is read too";
    EXPECT_TRUE(package.exists(L"setup\\tools\\setup.py"));
}

INSTANTIATE_TEST_SUITE_P(Way, ChildEnd, testing::ValuesIn(end_cases),
                         [](const testing::TestParamInfo<end_case>& info) { return std::string(info.param.name); });

// ==== 4b. stops while something lists processes, and a launcher killed early ==========

// Lists every process every 150 ms and opens each, holding the handles until
// the next round, as a task manager does.
class process_lister {
public:
    process_lister() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this] { list(); }) {}
    ~process_lister()
    {
        SetEvent(stop_);
        thread_.join_within(10000, "the process lister did not end");
        CloseHandle(stop_);
    }
    process_lister(const process_lister&) = delete;
    process_lister& operator=(const process_lister&) = delete;
    unsigned rounds() const { return rounds_; }

private:
    void list()
    {
        std::vector<HANDLE> held;
        do {
            std::vector<HANDLE> now;
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            PROCESSENTRY32W entry = {};
            entry.dwSize = sizeof entry;
            if (snapshot != INVALID_HANDLE_VALUE) {
                for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
                    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                                     entry.th32ProcessID))
                        now.push_back(process);
                CloseHandle(snapshot);
            }
            for (HANDLE process : held)
                CloseHandle(process);
            held = now;
            ++rounds_;
        } while (WaitForSingleObject(stop_, 150) == WAIT_TIMEOUT);
        for (HANDLE process : held)
            CloseHandle(process);
    }
    HANDLE stop_;
    std::atomic<unsigned> rounds_{0};
    bounded_thread thread_;
};

// The Wine server of this prefix, seen through Linux's /proc on drive Z:.
// Its CPU time in clock ticks (1/100 s); nothing when it cannot be found.
std::optional<unsigned long long> wine_server_ticks()
{
    wchar_t prefix[1024];
    DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, 1024);
    if (length == 0 || length >= 1024)
        return std::nullopt;
    std::string wanted = "WINEPREFIX=";
    for (DWORD i = 0; i < length; ++i)
        wanted += static_cast<char>(prefix[i]);
    wanted += '\0';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<unsigned long long> ticks;
    do {
        std::wstring pid = found.cFileName;
        if (pid.empty() || pid.find_first_not_of(L"0123456789") != std::wstring::npos)
            continue;
        std::wstring base = L"Z:\\proc\\" + pid + L"\\";
        std::ifstream comm(std::filesystem::path(base + L"comm"));
        std::string name;
        // "wineserver", "wineserver64", or cut to 15 characters.
        if (!std::getline(comm, name) || name.rfind("wineserver", 0) != 0)
            continue;
        std::ifstream environment(std::filesystem::path(base + L"environ"), std::ios::binary);
        std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
        if ((std::string(1, '\0') + variables).find(std::string(1, '\0') + wanted) == std::string::npos)
            continue;
        std::ifstream stat(std::filesystem::path(base + L"stat"));
        std::string line;
        std::getline(stat, line);
        size_t after_name = line.rfind(')');
        if (after_name == std::string::npos)
            continue;
        // After the name: state, then fields 4 to 13, then utime and stime.
        std::istringstream fields(line.substr(after_name + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 13 && fields >> field; ++i) {
        }
        if (fields >> user >> system)
            ticks = user + system;
    } while (!ticks && FindNextFileW(search, &found));
    FindClose(search);
    return ticks;
}

// The Wine server uses at most a quarter of a core over two seconds: it is
// not spinning.
void expect_wine_server_idle()
{
    std::optional<unsigned long long> before = wine_server_ticks();
    ASSERT_TRUE(before.has_value()) << "this prefix's Wine server was not found in Z:\\proc";
    Sleep(2000);
    std::optional<unsigned long long> after = wine_server_ticks();
    ASSERT_TRUE(after.has_value());
    EXPECT_LT(*after - *before, 50u) << "the Wine server is busy: " << (*after - *before) << " ticks in 2 s";
}

constexpr int STOP_ROUNDS = 20;

// The whole stop flow with a grandchild that holds the output: Cancel, No;
// Cancel, Yes. Twenty times, while processes are listed and held open.
TEST(StopWhileListed, EndsEveryTimeAndLeavesNothingRunning)
{
    process_lister lister;
    for (int round = 1; round <= STOP_ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, "record child.txt\nspawn keep setup\\tools\\keep.txt\nwaitfor keep.txt\n"
                               "print @progress 30 Working\nsleep 60000\n");
        package.write(L"setup\\tools\\keep.txt", "record keep.txt\nprint @progress 31 Working\nsleep 60000\n");
        add_disc_data(package);

        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root(), true);
        ASSERT_TRUE(launcher.started());
        HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
        ASSERT_NE(window, nullptr);
        recorded_process keeper(package, L"keep.txt");
        ASSERT_TRUE(keeper.opened()) << keeper.why_not_opened();
        ASSERT_EQ(wait_for_view(window, [](const setup_view& v) { return v.status == L"Working"; }, SETUP_WAIT_MS)
                      .status,
                  L"Working");
        for (int answer : {IDNO, IDYES}) {
            click_button(window, ID_CANCEL_BUTTON);
            seen_notice question = read_settled_notice(wait_for_dialog(launcher.id(), SETUP_WAIT_MS));
            ASSERT_TRUE(question.found) << "no stop question";
            ASSERT_EQ(question.text, STOP_QUESTION);
            press(question.dialog, answer);
            ASSERT_TRUE(wait_until_gone(question.dialog, SETUP_WAIT_MS));
        }
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1)) << "the launcher did not end after Yes";
        EXPECT_TRUE(keeper.ends_within(SETUP_WAIT_MS));
        EXPECT_TRUE(launcher.tree_ends_within(SETUP_WAIT_MS)) << "something of the setup runs on";
        if (HasFatalFailure() || HasFailure())
            break;
    }
    EXPECT_GT(lister.rounds(), 0u);
    expect_wine_server_idle();
}

// A launcher killed at any point of its first 2 s of a first run: nothing of
// that run (the interpreter, what it started) runs a second later.
// Wine gives the setup's console child a console host of its own, started
// by the launcher outside any job. A launcher killed after starting it but
// before the child exists leaves the host waiting for a client for ever,
// holding this test's output open (and ctest with it). Not the launcher's:
// Windows starts that host for the child itself, in the child's job.
TEST(KilledEarly, LeavesNothingOfItsRunRunning)
{
    constexpr int POINTS = 20;
    for (int point = 0; point < POINTS; ++point) {
        const DWORD delay = 2000 * point / POINTS + 50;
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        temp_package package(SETUP_PACKAGE_NAME);
        lay_out_setup(package, "spawn keep setup\\tools\\keep.txt\nspawn drop setup\\tools\\drop.txt\n"
                               "print @progress 30 Working\nsleep 60000\n");
        package.write(L"setup\\tools\\keep.txt", "sleep 60000\n");
        package.write(L"setup\\tools\\drop.txt", "sleep 60000\n");
        add_disc_data(package);

        // Wine starts its desktop process for the first program that needs it
        // while none runs; started by the launcher, it would count as the launcher's.
        GetDesktopWindow();
        child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root(), true);
        ASSERT_TRUE(launcher.started());
        Sleep(delay);
        TerminateProcess(launcher.handle(), 9);
        ASSERT_TRUE(launcher.wait(SETUP_WAIT_MS).has_value());
        EXPECT_TRUE(launcher.tree_ends_within(1000))
            << "of " << launcher.processes_started() << " processes, these still run a second after the kill "
            << "of the launcher (" << launcher.id() << "): " << launcher.running_in_tree();
        if (int hosts = end_children_of(launcher.id(), L"conhost.exe"))
            std::printf("killed after %lu ms: ended %d console host(s) Wine had started for the setup\n", delay,
                        hosts);
    }
}

// ==== 5. a file in the setup folder held open during the removal ========================

// Held by another program (the case below this one: by what the setup left).
struct held_case {
    const char* name;
    std::wstring held;                  // in the package, held by the test
    std::vector<std::wstring> removed;  // gone after the removal
};

const held_case held_cases[] = {
    {"data_file_held_by_another_program", L"setup\\runtime\\held.dat",
     {L"setup\\python", L"setup\\tools", L"setup\\payload", L"setup\\runtime\\src"}},
    {"interpreter_held_by_another_program", L"setup\\python\\python.exe",
     {L"setup\\tools", L"setup\\payload", L"setup\\runtime"}},
};

// Parent folders of a package path, deepest first, up to (not including) the root.
std::vector<std::wstring> folders_of(const std::wstring& relative)
{
    std::vector<std::wstring> folders;
    for (size_t at = relative.rfind(L'\\'); at != std::wstring::npos && at > 0; at = relative.rfind(L'\\', at - 1))
        folders.push_back(relative.substr(0, at));
    return folders;
}

// Where a path under setup\ is once the removal has put the folder aside.
std::wstring aside(const std::wstring& relative)
{
    return L"setup.removing" + relative.substr(wcslen(L"setup"));
}

class HeldDuringRemoval : public testing::TestWithParam<held_case> {};

TEST_P(HeldDuringRemoval, SilentlyLeftThenTheNextStartStartsTheGame)
{
    const held_case& c = GetParam();
    temp_package package(SETUP_PACKAGE_NAME);
    // The child waits until the file is held, then builds the game.
    lay_out_setup(package, std::string("record child.txt\nwaitfor held.flag\n") + BUILD_GAME);
    if (!package.exists(c.held))
        package.write(c.held, "held");
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(read_child_record(package, L"child.txt", SETUP_WAIT_MS)["pid"].empty());
    HANDLE held = CreateFileW(package.path(c.held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    package.write(L"held.flag", "");

    bool notice_seen = false;
    setup_view ready = wait_for_view(
        window,
        [&](const setup_view& v) {
            notice_seen = notice_seen || !windows_of(launcher.id(), L"#32770").empty();
            return v.status == L"Setup complete.";
        },
        SETUP_WAIT_MS);
    EXPECT_EQ(ready.status, L"Setup complete.");
    EXPECT_TRUE(ready.launch_shown);
    EXPECT_FALSE(notice_seen) << "the removal must not ask or complain";
    EXPECT_TRUE(windows_of(launcher.id(), L"#32770").empty());

    // Windows refuses to rename a folder with an open file inside: the held
    // file stays in setup\. Wine renames it: it stays in setup.removing\.
    const bool renamed = package.exists(aside(c.held));
    EXPECT_NE(package.exists(c.held), renamed) << "the held file stays, in one place";
    for (const std::wstring& folder : folders_of(c.held))
        EXPECT_TRUE(package.exists(renamed ? aside(folder) : folder)) << "its folder stays";
    for (const std::wstring& gone : c.removed) {
        EXPECT_FALSE(package.exists(gone)) << "the rest goes";
        EXPECT_FALSE(package.exists(aside(gone))) << "the rest goes";
    }

    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    CloseHandle(held);
    EXPECT_TRUE(package.game_records().empty());

    // Interpreter or script is gone now: the game starts. Remains in
    // setup.removing are finished first, now that nothing holds them; remains
    // left in setup\ stay as they are.
    child_process again(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    bool window_seen = false;
    EXPECT_EQ(again.wait_seeing_windows(SETUP_WAIT_MS, &window_seen), std::optional<DWORD>(0));
    EXPECT_FALSE(window_seen) << "the next start showed a window";
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
    if (renamed)
        EXPECT_FALSE(package.exists(L"setup.removing")) << "the next start finishes the removal";
    else
        EXPECT_TRUE(package.exists(c.held)) << "the next start leaves the remains alone";
}

INSTANTIATE_TEST_SUITE_P(Holder, HeldDuringRemoval, testing::ValuesIn(held_cases),
                         [](const testing::TestParamInfo<held_case>& info) { return std::string(info.param.name); });

// A process the setup left running without its output pipe, holding a file
// in the setup folder: the setup's end ends it, and the removal waits until it
// is gone, so the whole folder goes at once.
TEST(HeldDuringRemoval, ByWhatTheSetupLeftItIsLetGoBeforeTheRemoval)
{
    temp_package package(SETUP_PACKAGE_NAME);
    // The setup goes on once the holder is open here (go.txt), before its end
    // can end the holder.
    lay_out_setup(package, std::string("spawn drop setup\\tools\\holder.txt\nwaitfor held.flag\nwaitfor go.txt\n") +
                               BUILD_GAME);
    package.write(L"setup\\tools\\holder.txt",
                  "record holder.txt\nhold setup\\runtime\\held.dat\ntouch held.flag\nwaitfor never.txt\n");
    package.write(L"setup\\runtime\\held.dat", "held");
    add_disc_data(package);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    recorded_process holder(package, L"holder.txt");
    package.write(L"go.txt", "");
    ASSERT_TRUE(holder.opened()) << holder.why_not_opened();
    EXPECT_TRUE(holder.in_job);

    setup_view ready = wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; },
                                     SETUP_WAIT_MS);
    EXPECT_EQ(ready.status, L"Setup complete.");
    EXPECT_FALSE(holder.running()) << "what the setup left outlived it";
    EXPECT_FALSE(package.exists(L"setup\\runtime\\held.dat")) << "the removal came before the holder was gone";
    EXPECT_FALSE(package.exists(L"setup"));
    EXPECT_FALSE(package.exists(L"setup.removing"));
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
}

// ==== 6. long package paths ==========================================================

const wchar_t PYTHON_IN_PACKAGE[] = L"\\setup\\python\\python.exe";

// Folder names that bring base to exactly length units, in pieces short
// enough for any file system and with non-ASCII letters in each.
std::wstring filler(size_t length)
{
    const std::wstring piece = L"Jörg ✓ 日本 long path ";
    std::wstring folders;
    while (folders.size() < length) {
        size_t room = length - folders.size();
        if (room <= 2) {
            folders += std::wstring(room, L'p');  // too short for a folder of its own: longer last name
            break;
        }
        size_t take = std::min<size_t>(room - 1, 60);
        std::wstring name;
        while (name.size() < take)
            name += piece;
        name.resize(take);
        if (name.back() == L' ')
            name.back() = L'p';  // a trailing space would be dropped from the name
        folders += L"\\" + name;
    }
    return folders;
}

enum class reach { game_starts, game_path_too_long, setup_path_too_long };

struct path_case {
    const char* name;
    size_t python_path;  // length of the interpreter's path in units; the game's is one more
    reach outcome;
};

// Wine's CreateProcessW refuses an executable path of 260 units or more.
const path_case path_cases[] = {
    {"interpreter_258_game_259_units", 258, reach::game_starts},
    {"interpreter_259_game_260_units", 259, reach::game_path_too_long},
    {"interpreter_260_units", 260, reach::setup_path_too_long},
};

// "OPENING<number>CLOSING": the number, or empty when the text is not so.
std::wstring error_number(const std::wstring& text, const std::wstring& opening, const std::wstring& closing)
{
    if (text.size() <= opening.size() + closing.size() || text.rfind(opening, 0) != 0 ||
        text.compare(text.size() - closing.size(), closing.size(), closing) != 0)
        return L"";
    std::wstring number = text.substr(opening.size(), text.size() - opening.size() - closing.size());
    return number.find_first_not_of(L"0123456789") == std::wstring::npos ? number : L"";
}

class LongPackagePath : public testing::TestWithParam<path_case> {};

TEST_P(LongPackagePath, SetupAndGameRunUpToTheSystemLimitThenTheLauncherSaysSo)
{
    const path_case& c = GetParam();
    temp_package outer(SETUP_PACKAGE_NAME);
    size_t root_length = c.python_path - wcslen(PYTHON_IN_PACKAGE);
    ASSERT_GT(root_length, outer.root().size() + 2);
    std::wstring inner = filler(root_length - outer.root().size()).substr(1);
    std::wstring root = outer.path(inner);
    ASSERT_EQ((root + PYTHON_IN_PACKAGE).size(), c.python_path);
    const std::wstring game = root + L"\\game\\Kestrune Zorizu.exe";
    ASSERT_EQ(game.size(), c.python_path + 1);

    outer.copy_in(launcher_exe(), inner + L"\\Kestrune Zorizu.exe");
    outer.copy_in(standin_python_exe(), inner + PYTHON_IN_PACKAGE);
    outer.write(inner + L"\\setup\\tools\\setup.py", std::string("print @progress 50 Building\n") + BUILD_GAME);
    outer.write(inner + L"\\setup\\runtime\\src\\game_info.h", "#define GAME_PORT_VERSION \"1.2.0\"\n");
    outer.copy_in(standin_game_exe(), inner + L"\\setup\\payload\\game.exe");
    outer.write(inner + L"\\game\\data\\disc_index.txt", "index\n");
    outer.write(inner + L"\\game\\data\\KSTR_001.01", "data\n");

    const std::wstring launcher_path = root + L"\\Kestrune Zorizu.exe";
    child_process launcher(launcher_path, quoted_command(launcher_path, L""), root);
    ASSERT_TRUE(launcher.started());

    if (c.outcome == reach::setup_path_too_long) {
        HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
        ASSERT_NE(notice, nullptr);
        std::wstring number = error_number(notice_text(notice), L"The setup could not be started (error ",
                                           L"). The setup folder may be incomplete: download the package again.");
        EXPECT_FALSE(number.empty()) << "not the start failure";
        printf("[ limit ] interpreter path of %zu units: setup start error %ls\n", c.python_path, number.c_str());
        press(notice, IDOK);
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
        EXPECT_FALSE(outer.exists(inner + L"\\game\\Kestrune Zorizu.exe"));
        EXPECT_TRUE(outer.exists(inner + L"\\setup\\tools\\setup.py"));
        return;
    }

    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    setup_view ready =
        wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
    ASSERT_EQ(ready.status, L"Setup complete.");
    EXPECT_TRUE(outer.exists(inner + L"\\game\\Kestrune Zorizu.exe"));
    // What decides the next start is gone. Wine cannot name entries of 264
    // units or more by their handles, so deeper remains may stay there.
    EXPECT_FALSE(outer.exists(inner + PYTHON_IN_PACKAGE));
    EXPECT_FALSE(outer.exists(inner + L"\\setup\\tools\\setup.py"));
    EXPECT_FALSE(outer.exists(inner + L"\\setup\\payload"));
    click_button(window, ID_LAUNCH_BUTTON);

    if (c.outcome == reach::game_starts) {
        EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
        DWORD start = GetTickCount();
        while (!outer.exists(inner + L"\\game\\record.txt") && GetTickCount() - start < SETUP_WAIT_MS)
            Sleep(20);
        EXPECT_TRUE(outer.exists(inner + L"\\game\\record.txt")) << "the game never ran";
        return;
    }
    HWND notice = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(notice, nullptr);
    std::wstring number = error_number(notice_text(notice), L"The game could not be started (error ", L"):\n" + game);
    EXPECT_FALSE(number.empty()) << "not the game start failure";
    printf("[ limit ] game path of %zu units: game start error %ls\n", game.size(), number.c_str());
    press(notice, IDOK);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(1));
    EXPECT_FALSE(outer.exists(inner + L"\\game\\record.txt"));
}

INSTANTIATE_TEST_SUITE_P(Length, LongPackagePath, testing::ValuesIn(path_cases),
                         [](const testing::TestParamInfo<path_case>& info) { return std::string(info.param.name); });

}  // namespace
