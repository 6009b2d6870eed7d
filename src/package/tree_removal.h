// Removal of a folder tree that never reaches outside it, from handles: each
// entry is opened relative to its folder's handle without following a link,
// its kind is read from that handle, and it is deleted through it. No path is
// built from the root, so nothing swapped above an entry meanwhile redirects
// it. A link is thereby removed as a link where the system opens links
// themselves (Windows reparse points), and left in place where a handle
// reaches only its target (Wine shows unix symbolic links as the files and
// folders they lead to): there the check of where a handle leads tells it.
#pragma once

#include <windows.h>

#include <cstddef>

#include "package/entry_kind.h"

// Units of a name as the system gives it (a UNICODE_STRING's at most).
constexpr DWORD LONG_PATH_UNITS = 32768;

// One removal's state, owned by its caller; one thread uses it at a time.
struct tree_removal {
    // Where the folder at work leads, as the system names it: the top
    // folder's name, then the entries below it, each checked on the way in.
    wchar_t real[LONG_PATH_UNITS];
    size_t real_length;
    // Room for the system's answer of where a handle leads.
    alignas(8) unsigned char found[sizeof(wchar_t) * LONG_PATH_UNITS + 16];
    bool posix_refused;  // the system refused POSIX deletion: not asked again
    // Files that wait: paths relative to the folder that the first
    // waiting_in units of real name. None while waiting_count is 0.
    size_t waiting_in;
    const wchar_t* const* waiting;
    size_t waiting_count;
};

// What became of an entry, from best to worst for the folder that holds it:
// a folder that holds anything that stays, a link included, cannot go whole,
// and its waiting files with it.
enum removal_result {
    REMOVAL_GONE,
    REMOVAL_WAITING,    // a waiting file, or a folder with one and nothing that stays
    REMOVAL_ELSEWHERE,  // reached only as what it leads to: stays, and no later try removes it
    REMOVAL_LEFT,       // something stays that a later try may remove (held, no access, where it leads unknown)
};

// Starts a removal of entries in the folder open as top (a handle of any
// access): reads where it leads. False when that cannot be had.
bool start_removal(tree_removal& removal, HANDLE top);

// Removes the entry name (units long) of the folder open as folder, whose
// place removal.real names: a folder with everything in it, a file, or a link
// as a link. A folder is listed through a handle without delete access, so
// one that something holds is still emptied.
removal_result remove_tree(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units);

// Opens the entry name of folder as a plain folder that is the entry itself,
// with access (FILE_LIST_DIRECTORY, DELETE, ...) and every sharing, and
// appends it to removal.real (leave_folder takes it off again); null when it
// is a link, a file, elsewhere, gone, or held against that access.
HANDLE enter_own_folder(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, DWORD access);
void leave_folder(tree_removal& removal, size_t real_length);

// Opens the entry name of folder for deletion without marking it, checked
// like every entry; a folder is emptied first, since only an empty one can be
// marked. Null when it cannot be had (held without delete sharing,
// elsewhere, something inside stays).
HANDLE open_for_deletion(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, DWORD* attributes);

// Marks an entry opened for deletion (open_for_deletion gives one; the
// removal marks its own entries so too), attributes as it has them; true when
// the system took the mark. It goes when the handle closes, unless
// unmark_for_deletion clears the mark before.
bool mark_for_deletion(tree_removal& removal, HANDLE entry, DWORD attributes);
void unmark_for_deletion(tree_removal& removal, HANDLE entry);

// Finds name in the folder open as folder (one listed with FILE_LIST_DIRECTORY)
// and copies its spelling in the listing to spelled (room for units units);
// its length, or 0 when it is not there. Only entries with the folder bit
// count when folders_only.
size_t listed_name(HANDLE folder, const wchar_t* name, size_t name_length, bool folders_only, wchar_t* spelled,
                   size_t units);

// The one comparison of names in a package: ordinal, ignoring case, as the
// file system does.
bool same_name(const wchar_t* a, size_t a_length, const wchar_t* b, size_t b_length);
