#include "setup/line_protocol.h"

#include <cstddef>
#include <cwchar>

static const wchar_t PROGRESS[] = L"@progress ";
static const wchar_t ERROR_TEXT[] = L"@error ";
static const wchar_t ERROR_IMAGE[] = L"@error-image ";

// The text after prefix when line starts with it (case-sensitive), else null.
template <size_t N>
static const wchar_t* after(const wchar_t* line, const wchar_t (&prefix)[N])
{
    return wcsncmp(line, prefix, N - 1) == 0 ? line + N - 1 : nullptr;
}

int32_t parse_progress(const wchar_t* at, const wchar_t** end)
{
    const wchar_t* p = at;
    while (*p == L' ' || *p == L'\t' || *p == L'\v' || *p == L'\f')
        ++p;
    bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+')
        ++p;
    if (*p < L'0' || *p > L'9') {
        *end = at;
        return 0;
    }
    // Accumulated as a magnitude that stops growing past 2^31, so it can
    // neither overflow nor depend on the platform's long.
    int64_t magnitude = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        if (magnitude <= INT32_MAX)
            magnitude = magnitude * 10 + (*p - L'0');
    *end = p;
    if (negative)
        return magnitude > INT64_C(2147483648) ? INT32_MIN : static_cast<int32_t>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

protocol_line interpret_line(const wchar_t* line)
{
    if (const wchar_t* rest = after(line, PROGRESS)) {
        const wchar_t* text = nullptr;
        int32_t value = parse_progress(rest, &text);
        // Only spaces: a tab after the number belongs to the status text.
        while (*text == L' ')
            ++text;
        return {LINE_PROGRESS, value, text};
    }
    if (const wchar_t* rest = after(line, ERROR_TEXT))
        return {LINE_ERROR, 0, rest};
    if (const wchar_t* rest = after(line, ERROR_IMAGE))
        return {LINE_ERROR_IMAGE, 0, rest};
    return {LINE_OTHER, 0, nullptr};
}
