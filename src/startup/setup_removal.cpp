#include "startup/setup_removal.h"

#include <cstddef>
#include <cwchar>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/system_calls.h"
#include "startup/removal_seams.h"
#include "startup/removal_target.h"
#include "startup/tree_removal.h"

// The files by which a start recognises a setup, in the order they go when
// the folder is removed where it is: the interpreter first.
static const wchar_t* const KEY_FILES[] = {PYTHON_IN_SETUP, SCRIPT_IN_SETUP, HEADER_IN_SETUP};
constexpr size_t KEY_FILE_COUNT = sizeof KEY_FILES / sizeof KEY_FILES[0];

// Puts the real path of the package folder, open as package, in
// removal.path and returns its length; 0 when it cannot be had. The
// launcher's folder may itself be reached through links, and the entries'
// real paths are compared with what is built on it.
static size_t find_real_root(tree_removal& removal, HANDLE package)
{
    if (package == INVALID_HANDLE_VALUE)
        return 0;
    DWORD length = GetFinalPathNameByHandleW(package, removal.path, LONG_PATH_UNITS, FILE_NAME_NORMALIZED);
    // Room left for a name of MAX_PATH units below it.
    if (length == 0 || length + 1 + MAX_PATH >= LONG_PATH_UNITS)
        return 0;
    if (removal.path[length - 1] == L'\\')
        --length;  // a drive's root ends in a backslash
    removal.path[length] = L'\0';
    return length;
}

static void start(tree_removal& removal)
{
    removal.posix_refused = false;
    removal.waiting_count = 0;
}

// A fresh handle to the package folder itself, to list it: Wine lists a
// handle's folder as it was at its first listing, whatever changed since.
static HANDLE open_listing(HANDLE package)
{
    return ReOpenFile(package, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
}

// The name's entry in the package folder, in any spelling, folders only,
// appended to removal.path (root units); its new length, or 0.
static size_t find_in_package(tree_removal& removal, HANDLE package, size_t root, const wchar_t* name)
{
    HANDLE listing = open_listing(package);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    size_t length = append_listed_name(removal, listing, root, name, wcslen(name), true);
    CloseHandle(listing);
    return length;
}

// Removes setup.removing in the package folder, open as package at
// removal.path (root units): a folder of that name in any spelling; a file of
// that name is not the remains of a removal and stays.
static void remove_interrupted(tree_removal& removal, HANDLE package, size_t root)
{
    size_t length = find_in_package(removal, package, root, REMOVING_NAME);
    if (length)
        remove_tree(removal, length);
    removal.path[root] = L'\0';
}

// Renames the setup folder at removal.path (root units, then the folder's
// name) to setup.removing beside it, through a handle checked to be the
// folder itself: a link is never renamed as if it were the folder. False when
// refused.
static bool rename_to_removing(tree_removal& removal, size_t root)
{
    HANDLE folder = open_own_folder(removal, DELETE);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    union {
        FILE_RENAME_INFO info;
        wchar_t units[LONG_PATH_UNITS + 64];
    } request;
    removal.path[root] = L'\0';
    size_t length = removing_target(removal.path, REMOVING_NAME, request.info.FileName, LONG_PATH_UNITS);
    removal.path[root] = L'\\';
    bool renamed = false;
    if (length) {
        request.info.ReplaceIfExists = FALSE;
        request.info.RootDirectory = nullptr;
        request.info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
        renamed = g_system_calls.set_file_information(
            folder, FileRenameInfo, &request.info, offsetof(FILE_RENAME_INFO, FileName) + request.info.FileNameLength);
    }
    CloseHandle(folder);
    return renamed;
}

// Opens the key file at key, relative to the setup folder open as setup at
// removal.path (length units), for deletion: reached folder by folder by the
// names the listings give, each folder opened with the same check as every
// entry. *file is null when it is not there. False when a folder on the way
// is a link or leads elsewhere, or the file cannot be opened for deletion.
static bool open_key_file(tree_removal& removal, HANDLE setup, size_t length, const wchar_t* key, HANDLE* file,
                          DWORD* attributes)
{
    *file = nullptr;
    HANDLE folder = setup;
    size_t at = length;
    bool opened = true;
    for (;;) {
        const wchar_t* end = wcschr(key, L'\\');
        size_t part = end ? static_cast<size_t>(end - key) : wcslen(key);
        size_t next = append_listed_name(removal, folder, at, key, part, end != nullptr);
        if (folder != setup)
            CloseHandle(folder);
        if (!next)
            break;  // not there: nothing to remove
        if (!end) {
            HANDLE entry = open_for_deletion(removal, next, attributes);
            opened = entry != INVALID_HANDLE_VALUE;
            if (opened)
                *file = entry;
            break;
        }
        folder = open_own_folder(removal, FILE_LIST_DIRECTORY);
        if (folder == INVALID_HANDLE_VALUE) {
            opened = false;
            break;
        }
        at = next;
        key = end + 1;
    }
    removal.path[length] = L'\0';
    return opened;
}

// Removes the setup folder at removal.path (length units) where it is. Its
// key files wait until nothing else of it is left, and go only when the
// folder itself can go, all of them or none: the folder and the three files
// are opened for deletion first, and marked only once all are open. A folder
// that could not go whole (something holds a file or a folder of it) stays a
// complete setup, which the next start removes again, and an interrupted
// removal leaves at worst an incomplete one, beside which the game starts.
static void remove_in_place(tree_removal& removal, size_t length)
{
    removal.waiting_in = length;
    removal.waiting = KEY_FILES;
    removal.waiting_count = KEY_FILE_COUNT;
    removal_result rest = remove_tree(removal, length);
    removal.waiting_count = 0;
    if (rest != REMOVAL_WAITING)
        return;  // all gone, a link, elsewhere, or something stays
    // Held with delete access, the folder cannot be taken as another
    // program's current folder meanwhile.
    HANDLE setup = open_own_folder(removal, DELETE | FILE_LIST_DIRECTORY);
    if (setup == INVALID_HANDLE_VALUE)
        return;  // held (a command prompt's current folder), or no longer a plain folder
    HANDLE files[KEY_FILE_COUNT] = {};
    DWORD attributes[KEY_FILE_COUNT] = {};
    bool all_open = true;
    for (size_t i = 0; i < KEY_FILE_COUNT && all_open; ++i)
        all_open = open_key_file(removal, setup, length, KEY_FILES[i], &files[i], &attributes[i]);
    size_t marked = 0;
    if (all_open)
        for (; marked < KEY_FILE_COUNT; ++marked)
            if (files[marked] && !mark_for_deletion(removal, files[marked], attributes[marked]))
                break;
    const bool all_marked = all_open && marked == KEY_FILE_COUNT;
    for (size_t i = 0; i < KEY_FILE_COUNT; ++i) {
        if (!files[i])
            continue;
        if (!all_marked && i < marked)
            unmark_for_deletion(removal, files[i]);
        CloseHandle(files[i]);
    }
    if (all_marked)
        remove_tree(removal, length);  // the folders that held them, and the setup folder
    CloseHandle(setup);
}

bool set_setup_aside(HANDLE package)
{
    tree_removal removal;  // on this thread's stack: nothing shared with another removal
    start(removal);
    size_t root = find_real_root(removal, package);
    if (!root)
        return false;
    remove_interrupted(removal, package, root);  // or the rename finds its name taken
    // The setup folder's name as the listing has it, in any spelling; a file
    // of that name is not it.
    size_t length = find_in_package(removal, package, root, SETUP_NAME);
    return length && rename_to_removing(removal, root);
}

void remove_setup_where_it_is(HANDLE package)
{
    tree_removal removal;
    start(removal);
    size_t root = find_real_root(removal, package);
    if (!root)
        return;
    size_t length = find_in_package(removal, package, root, SETUP_NAME);
    if (length)
        remove_in_place(removal, length);
}

void remove_remains(HANDLE package)
{
    tree_removal removal;
    start(removal);
    if (size_t root = find_real_root(removal, package))
        remove_interrupted(removal, package, root);
}

void delete_setup()
{
    HANDLE package = open_package_folder();
    if (package == INVALID_HANDLE_VALUE)
        return;
    if (set_setup_aside(package))
        remove_remains(package);
    else
        remove_setup_where_it_is(package);  // something inside is in use, or setup.removing could not go
    CloseHandle(package);
}

void finish_interrupted_removal()
{
    HANDLE package = open_package_folder();
    if (package == INVALID_HANDLE_VALUE)
        return;
    remove_remains(package);
    CloseHandle(package);
}
