// Line cutting and protocol interpretation, natively: MB/s and lines/s over
// typical setup output fed in the reader's 4096-byte chunks. The UTF-8
// conversion is Windows-only and is replaced here by widening the bytes.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "setup/line_cut.h"
#include "setup/line_protocol.h"

static line_buffer g_line;
static wchar_t g_wide[LINE_BYTES];

// The fixed seed gives the same text on each run of one build, so figures can be compared. Four
// kinds of line come up about equally often, among them CRLF endings and plain text of 40 to 239
// letters. The size is tested before a line is added, so the result may pass bytes by part of a
// line, and it ends with a newline.
static std::string make_output(size_t bytes)
{
    std::mt19937 random(7);
    std::string out;
    while (out.size() < bytes) {
        switch (random() % 4) {
        case 0:
            out += "@progress " + std::to_string(random() % 101) + " Extracting file " + std::to_string(random()) + "\n";
            break;
        case 1:
            out += "compiling runtime/src/module_" + std::to_string(random() % 500) + ".c -O2 -Wall\r\n";
            break;
        case 2:
            out += "@error Could not read sector " + std::to_string(random()) + "\n";
            break;
        default:
            out += std::string(40 + random() % 200, 'a' + random() % 26) + "\n";
            break;
        }
    }
    return out;
}

int main()
{
    // Made before the clock starts: 64 MB, fed five times, about 320 MB in all.
    const std::string output = make_output(64u << 20);
    const int rounds = 5;
    size_t lines = 0;
    long long checksum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        g_line.length = 0;
        for (size_t from = 0; from < output.size(); from += 4096) {
            const char* at = output.data() + from;
            const char* end = output.data() + std::min(output.size(), from + 4096);
            // One chunk can hold many lines, so take_line is called until it finds no further
            // whole line. g_line is kept across chunks for a line that a 4096-byte edge cuts in
            // two.
            while (take_line(g_line, &at, end)) {
                ++lines;
                if (!may_be_protocol_line(g_line.text))
                    continue;  // as the reader does
                size_t n = 0;
                for (const char* p = g_line.text; *p; ++p)
                    g_wide[n++] = static_cast<unsigned char>(*p);
                g_wide[n] = L'\0';
                protocol_line found = interpret_line(g_wide);
                // Adding up the results and printing the sum keeps the compiler from dropping the
                // work being timed.
                checksum += found.kind + found.value;
            }
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double megabytes = static_cast<double>(output.size()) * rounds / (1 << 20);
    printf("line cutting + protocol: %.0f MB in %.2f s: %.0f MB/s, %.1f million lines/s (checksum %lld)\n",
           megabytes, seconds, megabytes / seconds, lines / seconds / 1e6, checksum);
    return 0;
}
