// The setup's line protocol: what a converted output line means. Platform-free.
#pragma once

#include <cstdint>

enum line_kind { LINE_OTHER, LINE_PROGRESS, LINE_ERROR, LINE_ERROR_IMAGE };

struct protocol_line {
    line_kind kind;
    int32_t value;        // LINE_PROGRESS: the progress number
    const wchar_t* text;  // status or error text: the rest of the line itself; null for LINE_OTHER
};

// Every protocol line starts with "@": a line that does not needs no
// conversion and no interpretation. Takes the line's raw bytes.
inline bool may_be_protocol_line(const char* line)
{
    return line[0] == '@';
}

// Reads "@progress ", "@error " and "@error-image " at the very start of line.
protocol_line interpret_line(const wchar_t* line);

// Decimal number as wcstol reads it (leading space, tab, VT and FF skipped,
// optional sign), saturated to 32 bits whatever the width of long. *end is
// where the digits ended, or at itself when there are none (the value is 0).
int32_t parse_progress(const wchar_t* at, const wchar_t** end);
