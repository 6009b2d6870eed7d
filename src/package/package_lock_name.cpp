#include "package/package_lock_name.h"

static const wchar_t LOCK_PREFIX[] = L"Global\\KestruneZorizuPackage-";
static const wchar_t MARK_PREFIX[] = L"Global\\KestruneZorizuPackageSetup-";
// Where an identity's digits would begin: no hexadecimal digit, so no path's
// name is ever an identity's.
static const wchar_t PATH_MARKER[] = L"Path-";
static const wchar_t DIGITS[] = L"0123456789ABCDEF";

// Writes the kind's prefix; the end of what was written.
static wchar_t* start_name(wchar_t* name, package_name_kind kind)
{
    wchar_t* at = name;
    for (const wchar_t* from = kind == PACKAGE_LOCK ? LOCK_PREFIX : MARK_PREFIX; *from; ++from)
        *at++ = *from;
    return at;
}

// Fixed-width upper-case hexadecimal, the highest digit first: the same
// value always spells the same.
static wchar_t* spell(wchar_t* at, uint64_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
        *at++ = DIGITS[(value >> (4 * i)) & 0xF];
    return at;
}

void package_lock_name(wchar_t* name, size_t count, package_name_kind kind, uint64_t volume_serial,
                       const unsigned char file_id[FILE_ID_BYTES])
{
    if (count < PACKAGE_LOCK_NAME_UNITS) {
        if (count)
            name[0] = L'\0';
        return;
    }
    wchar_t* at = spell(start_name(name, kind), volume_serial, 16);
    *at++ = L'-';
    for (int i = static_cast<int>(FILE_ID_BYTES) - 1; i >= 0; --i)
        at = spell(at, file_id[i], 2);
    *at = L'\0';
}

// 64-bit FNV-1a over the path's UTF-16 units, from the given offset basis.
static uint64_t path_hash(const wchar_t* path, uint64_t basis)
{
    uint64_t hash = basis;
    for (const wchar_t* at = path; *at; ++at) {
        const uint32_t unit = static_cast<uint16_t>(*at);
        for (int byte = 0; byte < 2; ++byte) {
            hash ^= (unit >> (8 * byte)) & 0xFF;
            hash *= 0x100000001B3u;
        }
    }
    return hash;
}

void package_path_lock_name(wchar_t* name, size_t count, package_name_kind kind, const wchar_t* path)
{
    if (count < PACKAGE_LOCK_NAME_UNITS) {
        if (count)
            name[0] = L'\0';
        return;
    }
    wchar_t* at = start_name(name, kind);
    for (const wchar_t* from = PATH_MARKER; *from; ++from)
        *at++ = *from;
    // Two hashes of 64 bits each: two paths of one machine practically never
    // share a name.
    at = spell(at, path_hash(path, 0xCBF29CE484222325u), 16);
    at = spell(at, path_hash(path, 0x84222325CBF29CE4u), 16);
    *at = L'\0';
}
