// The reader's throughput under Wine: a child writes 256 MB through start_setup's
// pipe and the reader into game\setup.log, against a plain pipe-to-file copy of
// the same child's same bytes, in the same run. Prints MB/s and the ratio.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/install_layout.h"
#include "setup/setup_child.h"
#include "setup/setup_state.h"
#include "support/package.h"
#include "support/setup_session.h"

// Goes both into the child's script and into the megabytes figure, so the two cannot drift apart:
// 256 << 20 is 268,435,456 bytes.
constexpr unsigned long long BYTES = 256ull << 20;

static double seconds_since(LARGE_INTEGER start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
}

// Seconds from start_setup to the end of the session's wait, or -1 when either fails. The session
// is made before the clock starts and destroyed after the result is computed, so neither is
// counted.
static double through_reader(const temp_package& package)
{
    setup_session session(package);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    if (!start_setup(nullptr) || !session.wait_for_exit(600000))
        return -1;
    return seconds_since(start);
}

// The same child, its output copied by a plain loop in chunks of chunk bytes.
static double plain_copy(const temp_package& package, DWORD chunk)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE read_end, write_end;
    CreatePipe(&read_end, &write_end, &inheritable, 0);
    // Both ends were created inheritable. The read end is taken back here, so the child inherits
    // only the end it writes to.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE file = CreateFileW(package.path(L"game\\copy.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring python = package.path(L"setup\\python\\python.exe");
    std::wstring line = L"\"" + python + L"\" -I -u -X utf8 \"" + package.path(L"setup\\tools\\setup.py") +
                        L"\" --game \"" + package.path(L"game") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION child = {};
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    // CreateProcessW may write into its command line, hence the writable line.data(). Handle
    // inheritance must be TRUE for the child to get the pipe.
    BOOL started = CreateProcessW(python.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  package.root().c_str(), &startup, &child);
    // Must come before the reading loop: while this process holds a write end, ReadFile would go
    // on waiting after the child has ended.
    CloseHandle(write_end);
    static char buffer[1 << 16];
    DWORD got = 0, written = 0;
    // chunk must not exceed the 65,536 bytes of buffer. Once the last write end is closed and the
    // pipe is drained, ReadFile fails and the loop ends.
    while (started && ReadFile(read_end, buffer, chunk, &got, nullptr) && got > 0)
        WriteFile(file, buffer, got, &written, nullptr);
    if (started) {
        WaitForSingleObject(child.hProcess, 600000);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    // Taken after the child's end but before the handles are closed, so closing them is not
    // counted.
    double seconds = seconds_since(start);
    CloseHandle(read_end);
    CloseHandle(file);
    return started ? seconds : -1;
}

int main()
{
    temp_package package(L"reader bench");
    package.add_python();
    package.add_script("random " + std::to_string(BYTES) + " 1\n");
    const double megabytes = static_cast<double>(BYTES) / (1 << 20);
    // Larger than any real run in seconds, so the first round replaces all three.
    double reader_best = 1e9, copy_best = 1e9, copy64_best = 1e9;
    // Interleaved rounds, best of three: the figures share the machine's state.
    for (int round = 0; round < 3; ++round) {
        double reader = through_reader(package);
        double copy = plain_copy(package, 4096);
        double copy64 = plain_copy(package, 1 << 16);
        // Checked before the minimums are taken, as a -1 would otherwise stand as the best time.
        if (reader < 0 || copy < 0 || copy64 < 0) {
            fprintf(stderr, "a run failed\n");
            return 1;
        }
        reader_best = std::min(reader_best, reader);
        copy_best = std::min(copy_best, copy);
        copy64_best = std::min(copy64_best, copy64);
        printf("round %d: reader %.0f MB/s, plain 4 KiB copy %.0f MB/s, plain 64 KiB copy %.0f MB/s\n", round + 1,
               megabytes / reader, megabytes / copy, megabytes / copy64);
    }
    printf("%.0f MB, best of 3: reader %.0f MB/s; plain copy %.0f MB/s (4 KiB reads), %.0f MB/s (64 KiB reads)\n",
           megabytes, megabytes / reader_best, megabytes / copy_best, megabytes / copy64_best);
    // With the same bytes on both sides, the throughput ratio is the inverse ratio of the times: a
    // copy of 1.8 s against a reader of 2.0 s gives 0.90.
    printf("reader throughput / plain copy throughput: %.2f against 64 KiB reads (the reader's own size; goal: at "
           "least 0.9), %.2f against 4 KiB reads\n",
           copy64_best / reader_best, copy_best / reader_best);
    return 0;
}
