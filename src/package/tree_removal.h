// Removal of a folder tree that never reaches outside it. Every entry is
// opened by its path without following links, checked to be exactly that
// path below the root's own final name (by drive letter, or by the volume's
// device where the system gives no letter's name: a RAM disk, a letter made
// with DefineDosDevice alone), and deleted through that same handle. A link is thereby removed as a
// link where the system opens links themselves (Windows reparse points), and
// left in place where a handle reaches only its target (Wine shows unix
// symbolic links as the files and folders they lead to).
#pragma once

#include <windows.h>

#include <cstddef>

#include "package/entry_kind.h"

// Paths in the \\?\ form, which has no MAX_PATH limit, up to its own limit.
constexpr DWORD LONG_PATH_UNITS = 32768;

// Room for the root's final name: the package folder's path and the volume's
// device name.
constexpr size_t ROOT_NAME_UNITS = 2048 + 128;

// One removal's state, owned by its caller; one thread uses it at a time.
struct tree_removal {
    wchar_t path[LONG_PATH_UNITS];   // the entry at work, in the \\?\ form
    wchar_t found[LONG_PATH_UNITS];  // where its handle really leads, as the system names it
    size_t root;                     // units of path that name the root, the folder the removal works in
    wchar_t root_name[ROOT_NAME_UNITS];  // the root's final name: path's entries must lead below it
    size_t root_name_units;
    DWORD name_form;                 // VOLUME_NAME_DOS, or VOLUME_NAME_NT where the system gives no letter's name
    DWORD open_error;                // why the last open of an entry was refused; 0 when not by the system
    bool posix_refused;              // the system refused POSIX deletion: not asked again
    // Files that wait: paths relative to the folder whose path is the first
    // waiting_in units of path. None while waiting_count is 0.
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

// Starts a removal in the folder open as folder: puts the path below which
// its entries are opened in removal.path and returns its units; 0 when the
// folder's final name cannot be had or the path does not fit. That path is
// the folder's real one where the system names it by drive letter, root
// otherwise (the folder's full path as it was opened, no closing backslash).
size_t start_removal(tree_removal& removal, HANDLE folder, const wchar_t* root);

// Removes the entry at removal.path (length units): a folder with everything
// in it, a file, or a link as a link. A folder is listed through a handle
// without delete access, so one that something holds is still emptied.
removal_result remove_tree(tree_removal& removal, size_t length);

// Opens removal.path as a plain folder that is the entry itself, with access
// (FILE_LIST_DIRECTORY, DELETE, ...) and every sharing; INVALID_HANDLE_VALUE
// when it is a link, a file, elsewhere, gone, or held against that access.
HANDLE open_own_folder(tree_removal& removal, DWORD access);

// Opens the entry at removal.path (length units) for deletion without
// marking it, checked like every entry; a folder is emptied first, since only
// an empty one can be marked. INVALID_HANDLE_VALUE when it cannot be had
// (held without delete sharing, elsewhere, something inside stays).
HANDLE open_for_deletion(tree_removal& removal, size_t length, DWORD* attributes);

// Marks an entry that open_for_deletion gave; true when the system took the
// mark. It goes when the handle closes, unless unmark_for_deletion clears the
// mark before.
bool mark_for_deletion(tree_removal& removal, HANDLE entry, DWORD attributes);
void unmark_for_deletion(tree_removal& removal, HANDLE entry);

// Finds name in the folder open as folder (one listed with FILE_LIST_DIRECTORY)
// and appends \ and the name as the listing spells it to removal.path (length
// units); the new length, or 0 when it is not there. Only entries with the
// folder bit count when folders_only.
size_t append_listed_name(tree_removal& removal, HANDLE folder, size_t length, const wchar_t* name,
                          size_t name_length, bool folders_only);

// The one comparison of names in a package: ordinal, ignoring case, as the
// file system does.
bool same_name(const wchar_t* a, size_t a_length, const wchar_t* b, size_t b_length);
