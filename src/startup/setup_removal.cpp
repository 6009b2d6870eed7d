#include "startup/setup_removal.h"

#include <cstddef>
#include <cwchar>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "startup/removal_seams.h"
#include "startup/removal_target.h"
#include "startup/tree_removal.h"

// The files by which a start recognises a setup, in the order they go when
// the folder is removed where it is: the interpreter first.
static const wchar_t* const KEY_FILES[] = {PYTHON_IN_SETUP, SCRIPT_IN_SETUP, HEADER_IN_SETUP};
constexpr size_t KEY_FILE_COUNT = sizeof KEY_FILES / sizeof KEY_FILES[0];

// Puts the package folder's real path in removal.path and returns its length,
// with *folder a handle that lists it; 0 when it cannot be had. The
// launcher's folder may itself be reached through links, and the entries'
// real paths are compared with what is built on it.
static size_t find_real_root(tree_removal& removal, HANDLE* folder)
{
    // With a backslash: a drive's root ("D:") would otherwise mean the drive's current folder.
    format_text(removal.found, LONG_PATH_UNITS, L"%ls\\", g_root);
    *folder = CreateFileW(removal.found, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (*folder == INVALID_HANDLE_VALUE)
        return 0;
    DWORD length = GetFinalPathNameByHandleW(*folder, removal.path, LONG_PATH_UNITS, FILE_NAME_NORMALIZED);
    // Room left for a name of MAX_PATH units below it.
    if (length == 0 || length + 1 + MAX_PATH >= LONG_PATH_UNITS) {
        CloseHandle(*folder);
        return 0;
    }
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

// Removes setup.removing beside the setup folder, if it is there.
static void remove_interrupted(tree_removal& removal, size_t root)
{
    removal.path[root] = L'\\';
    wcscpy(removal.path + root + 1, REMOVING_NAME);
    remove_tree(removal, root + 1 + wcslen(REMOVING_NAME));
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
        renamed = g_set_file_information(folder, FileRenameInfo, &request.info,
                                         offsetof(FILE_RENAME_INFO, FileName) + request.info.FileNameLength);
    }
    CloseHandle(folder);
    return renamed;
}

// Removes the key file at key, relative to the setup folder open as setup at
// removal.path (length units). It is reached folder by folder by the names
// the listings give, each folder opened with the same check as every entry.
// False, and the pass stops, when a folder on the way is a link or leads
// elsewhere, or the file stays.
static bool remove_key_file(tree_removal& removal, HANDLE setup, size_t length, const wchar_t* key)
{
    HANDLE folder = setup;
    size_t at = length;
    bool go_on = true;
    for (;;) {
        const wchar_t* end = wcschr(key, L'\\');
        size_t part = end ? static_cast<size_t>(end - key) : wcslen(key);
        size_t next = append_listed_name(removal, folder, at, key, part, end != nullptr);
        if (folder != setup)
            CloseHandle(folder);
        if (!next)
            break;  // not there: nothing to remove
        if (!end) {
            go_on = remove_tree(removal, next) == REMOVAL_GONE;
            break;
        }
        folder = open_own_folder(removal, FILE_LIST_DIRECTORY);
        if (folder == INVALID_HANDLE_VALUE) {
            go_on = false;
            break;
        }
        at = next;
        key = end + 1;
    }
    removal.path[length] = L'\0';
    return go_on;
}

// Removes the setup folder at removal.path (length units) where it is. Its
// key files wait until nothing else of it is left, and go only when the
// folder itself can go: a folder that could not go whole (something holds a
// file or a folder of it) stays a complete setup, which the next start
// removes again, and an interrupted removal leaves at worst an incomplete one,
// beside which the game starts.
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
    bool all_gone = true;
    for (const wchar_t* key : KEY_FILES)
        if (!remove_key_file(removal, setup, length, key)) {
            all_gone = false;
            break;
        }
    CloseHandle(setup);
    if (all_gone)
        remove_tree(removal, length);  // the folders that held them, and the setup folder
}

void delete_setup()
{
    tree_removal removal;  // on this thread's stack: nothing shared with another removal
    start(removal);
    HANDLE root_folder;
    size_t root = find_real_root(removal, &root_folder);
    if (!root)
        return;
    remove_interrupted(removal, root);  // or the rename finds its name taken
    // The setup folder's name as the listing has it, in any spelling; a file
    // of that name is not it.
    size_t length = append_listed_name(removal, root_folder, root, SETUP_NAME, wcslen(SETUP_NAME), true);
    CloseHandle(root_folder);
    if (!length)
        return;
    if (rename_to_removing(removal, root)) {
        remove_interrupted(removal, root);
        return;
    }
    remove_in_place(removal, length);  // something inside is in use, or setup.removing could not go
}

void finish_interrupted_removal()
{
    tree_removal removal;
    start(removal);
    HANDLE root_folder;
    if (size_t root = find_real_root(removal, &root_folder)) {
        CloseHandle(root_folder);
        remove_interrupted(removal, root);
    }
}
