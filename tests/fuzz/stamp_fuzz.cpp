// Fuzz target of both version stamp readers. The input is the file's contents.
// Each reader's stamp is compared with a plain model of what its header
// promises; the installed stamp must also leave the stream no further than
// the end of the first line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "startup/version_stamp.h"

static void check(bool holds)
{
    if (!holds)
        abort();
}

// What a caller sees of a byte string: up to the first NUL.
static std::string visible(const std::string& bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

// First line, LF included, at most 63 bytes; trailing LF, CR and spaces off.
static std::string installed_model(const std::string& file)
{
    size_t lf = file.find('\n');
    std::string line = file.substr(0, lf == std::string::npos ? file.size() : lf + 1);
    line = visible(line.substr(0, VERSION_STAMP_SIZE - 1));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The file taken in pieces that end after a LF or at 511 bytes; the first
// piece holding the define and two quotes after it gives the bytes between.
static std::string setup_model(const std::string& file)
{
    static const std::string define = "#define GAME_PORT_VERSION";
    for (size_t from = 0; from < file.size();) {
        size_t lf = file.find('\n', from);
        size_t length = lf == std::string::npos ? file.size() - from : lf + 1 - from;
        if (length > 511)
            length = 511;
        std::string piece = visible(file.substr(from, length));
        from += length;
        size_t at = piece.find(define);
        if (at == std::string::npos)
            continue;
        size_t open = piece.find('"', at + define.size());
        if (open == std::string::npos)
            continue;
        size_t close = piece.find('"', open + 1);
        if (close == std::string::npos)
            continue;
        return piece.substr(open + 1, close - open - 1).substr(0, VERSION_STAMP_SIZE - 1);
    }
    return "";
}

struct reading {
    std::string stamp;
    long position;  // where the reader left the stream
};

static reading run(void (*reader)(FILE*, char*), const std::string& file)
{
    // Its own copy: the stream may not write into the fuzzer's input.
    std::vector<char> bytes(file.begin(), file.end());
    FILE* stream = bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    check(stream != nullptr);
    // Exactly the promised size on the heap, so ASan sees any write past it;
    // filled so a missing terminator shows.
    char* stamp = new char[VERSION_STAMP_SIZE];
    memset(stamp, 'x', VERSION_STAMP_SIZE);
    reader(stream, stamp);
    reading result;
    check(memchr(stamp, '\0', VERSION_STAMP_SIZE) != nullptr);
    result.stamp = stamp;
    result.position = ftell(stream);
    delete[] stamp;
    fclose(stream);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string file(reinterpret_cast<const char*>(data), size);

    reading installed = run(read_installed_stamp, file);
    check(installed.stamp.size() <= VERSION_STAMP_SIZE - 1);
    check(installed.stamp.find('\n') == std::string::npos);
    if (!installed.stamp.empty()) {
        char last = installed.stamp.back();
        check(last != '\n' && last != '\r' && last != ' ');
    }
    check(file.compare(0, installed.stamp.size(), installed.stamp) == 0);
    check(installed.stamp == installed_model(file));
    size_t lf = file.find('\n');
    size_t line_end = lf == std::string::npos ? file.size() : lf + 1;
    check(installed.position >= 0 && static_cast<size_t>(installed.position) <= line_end);

    reading setup = run(read_setup_stamp, file);
    check(setup.stamp.size() <= VERSION_STAMP_SIZE - 1);
    check(setup.stamp.find_first_of("\"\n") == std::string::npos);
    check(setup.stamp.empty() || file.find(setup.stamp) != std::string::npos);
    check(setup.stamp == setup_model(file));

    check(versions_match(installed.stamp.c_str(), setup.stamp.c_str()) ==
          (!setup.stamp.empty() && installed.stamp == setup.stamp));
    return 0;
}
