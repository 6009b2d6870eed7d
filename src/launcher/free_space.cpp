#include "launcher/free_space.h"

#include <cmath>
#include <cwchar>

double gigabytes(uint64_t bytes)
{
    return std::ldexp(static_cast<double>(bytes), -30);
}

bool space_too_small(double required_gb, uint64_t free_bytes)
{
    return required_gb > gigabytes(free_bytes);
}

void free_space_text(wchar_t* buf, size_t count, double required_gb, uint64_t free_bytes)
{
    // Room for the words and two figures of up to 2^64 bytes. Formatted whole
    // first: runtimes differ in what they leave in a buffer that is too short.
    wchar_t whole[256];
    // Only %.0f and %.1f: every runtime formats them alike.
    int length = std::swprintf(whole, 256,
                               L"Not enough free space on this drive: the setup needs about %.0f GB, %.1f GB are free.",
                               required_gb, gigabytes(free_bytes));
    if (length < 0)
        whole[0] = L'\0';
    std::wcsncpy(buf, whole, count - 1);
    buf[count - 1] = L'\0';
}
