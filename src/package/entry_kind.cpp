#include "package/entry_kind.h"

// The values of FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_REPARSE_POINT and the
// name-surrogate bit of a reparse tag (IsReparseTagNameSurrogate).
constexpr uint32_t DIRECTORY_BIT = 0x10;
constexpr uint32_t REPARSE_POINT_BIT = 0x400;
constexpr uint32_t NAME_SURROGATE_BIT = 0x20000000;

entry_kind classify_entry(uint32_t attributes, uint32_t tag)
{
    if ((attributes & REPARSE_POINT_BIT) && (tag == 0 || (tag & NAME_SURROGATE_BIT)))
        return ENTRY_LINK;
    return (attributes & DIRECTORY_BIT) ? ENTRY_FOLDER : ENTRY_FILE;
}
