#include "package/package_lock_name.h"

static const wchar_t LOCK_PREFIX[] = L"Local\\KestruneZorizuPackage-";
static const wchar_t MARK_PREFIX[] = L"Local\\KestruneZorizuPackageSetup-";
static const wchar_t DIGITS[] = L"0123456789ABCDEF";

void package_lock_name(wchar_t* name, size_t count, package_name_kind kind, uint64_t volume_serial,
                       const unsigned char file_id[FILE_ID_BYTES])
{
    if (count < PACKAGE_LOCK_NAME_UNITS) {
        if (count)
            name[0] = L'\0';
        return;
    }
    wchar_t* at = name;
    for (const wchar_t* from = kind == PACKAGE_LOCK ? LOCK_PREFIX : MARK_PREFIX; *from; ++from)
        *at++ = *from;
    // Fixed-width upper-case hexadecimal, the highest digit first: the same
    // identity always spells the same.
    for (int i = 15; i >= 0; --i)
        *at++ = DIGITS[(volume_serial >> (4 * i)) & 0xF];
    *at++ = L'-';
    for (int i = static_cast<int>(FILE_ID_BYTES) - 1; i >= 0; --i) {
        *at++ = DIGITS[file_id[i] >> 4];
        *at++ = DIGITS[file_id[i] & 0xF];
    }
    *at = L'\0';
}
