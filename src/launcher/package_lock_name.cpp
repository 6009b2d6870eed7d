/*
 * Spells a folder's identity as a mutex name: a prefix chosen by kind, then volume serial and file
 * ID in hexadecimal.
 */
#include "launcher/package_lock_name.h"

static const wchar_t LOCK_PREFIX[] = L"Local\\KestruneZorizuPackage-";
static const wchar_t MARK_PREFIX[] = L"Local\\KestruneZorizuPackageSetup-";

// Fixed-width upper-case hexadecimal: the same number always spells the same.
static wchar_t* put_hex(wchar_t* at, uint64_t value, int digits)
{
    static const wchar_t DIGITS[] = L"0123456789ABCDEF";
    // Highest digit first: 8 digits shift by 28 down to 0, so 0x1A gives 0000001A.
    for (int i = digits - 1; i >= 0; --i)
        *at++ = DIGITS[(value >> (4 * i)) & 0xF];
    return at;
}

void package_lock_name(wchar_t* name, size_t count, package_name_kind kind, uint32_t volume_serial, uint64_t file_id)
{
    // The longest name takes 33 + 8 + 1 + 16 units and a terminator, 59 in all.
    if (count < PACKAGE_LOCK_NAME_UNITS) {
        if (count)
            name[0] = L'\0';
        return;
    }
    wchar_t* at = name;
    for (const wchar_t* from = kind == PACKAGE_LOCK ? LOCK_PREFIX : MARK_PREFIX; *from; ++from)
        *at++ = *from;
    at = put_hex(at, volume_serial, 8);
    *at++ = L'-';
    at = put_hex(at, file_id, 16);
    *at = L'\0';
}
