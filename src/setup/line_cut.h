// Cutting the setup's output bytes into lines. Platform-free.
#pragma once

#include <cstddef>

// A line keeps at most 16383 bytes, then a NUL byte.
constexpr size_t LINE_BYTES = 16384;

struct line_buffer {
    char text[LINE_BYTES];
    size_t length;  // bytes of the line being assembled; carries over between chunks
};

// Takes bytes from [*at, end) into line until a line feed completes a line;
// then line.text holds it, terminated, *at points past the line feed and the
// result is true. False once the chunk is used up; the partial line waits for
// the next chunk. Every CR is dropped; bytes beyond 16383 are dropped up to the
// line feed. NUL bytes are kept like any other byte.
bool take_line(line_buffer& line, const char** at, const char* end);

// End of output: true when a last line without a line feed is pending, which
// line.text then holds, terminated.
bool finish_line(line_buffer& line);
