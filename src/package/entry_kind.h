// What an entry met while removing a folder is: a file, a folder to enter, or
// a link to remove as a link and never enter. Platform-free.
#pragma once

#include <cstdint>

enum entry_kind { ENTRY_FILE, ENTRY_FOLDER, ENTRY_LINK };

// attributes as the file system gives them (only the directory and reparse
// point bits count); tag the reparse tag, looked at only with the reparse bit.
// A reparse point is a link when its tag is a name surrogate (symbolic links,
// junctions, mount points); any other tag (cloud placeholders, deduplicated or
// compressed files) marks an ordinary file or folder. Tag 0 with the reparse
// bit is no tag at all: not known to be ordinary, so it counts as a link.
entry_kind classify_entry(uint32_t attributes, uint32_t tag);
