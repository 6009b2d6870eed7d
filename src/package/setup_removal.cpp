#include "package/setup_removal.h"

#include <cstddef>
#include <cwchar>

#include "common/install_layout.h"
#include "common/system_calls.h"
#include "package/tree_removal.h"

// The files by which a start recognises a setup, in the order they go when
// the folder is removed where it is: the interpreter first.
static const wchar_t* const KEY_FILES[] = {PYTHON_IN_SETUP, SCRIPT_IN_SETUP, HEADER_IN_SETUP};
constexpr size_t KEY_FILE_COUNT = sizeof KEY_FILES / sizeof KEY_FILES[0];

// Room for a name in the package folder, as its listing spells it.
constexpr size_t NAME_UNITS = MAX_PATH + 1;

// FileRenameInformation, FILE_RENAME_INFORMATION's class.
constexpr ULONG RENAME_INFORMATION = 10;

// A fresh handle to the package folder itself, to list it: Wine lists a
// handle's folder as it was at its first listing, whatever changed since.
static HANDLE open_listing(HANDLE package)
{
    return ReOpenFile(package, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
}

// The name's entry in the package folder, in any spelling, folders only,
// copied to spelled (NAME_UNITS); its length, or 0.
static size_t find_in_package(HANDLE package, const wchar_t* name, wchar_t* spelled)
{
    HANDLE listing = open_listing(package);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    size_t length = listed_name(listing, name, wcslen(name), true, spelled, NAME_UNITS);
    CloseHandle(listing);
    return length;
}

// Removes setup.removing in the package folder, open as package: a folder of
// that name in any spelling; a file of that name is not the remains of a
// removal and stays.
static void remove_setup_removing(tree_removal& removal, HANDLE package)
{
    wchar_t name[NAME_UNITS];
    if (size_t units = find_in_package(package, REMOVING_NAME, name))
        remove_tree(removal, package, name, units);
}

// Renames the setup folder name (units long) of the package folder to
// setup.removing beside it, through a handle checked to be the folder itself:
// a link is never renamed as if it were the folder. The new name is given
// relative to the package folder's handle, so that it stays in that folder
// whatever is renamed or swapped above it meanwhile. False when refused.
static bool rename_to_removing(tree_removal& removal, HANDLE package, const wchar_t* name, size_t units)
{
    const size_t package_length = removal.real_length;
    HANDLE folder = enter_own_folder(removal, package, name, units, DELETE);
    if (!folder)
        return false;
    leave_folder(removal, package_length);
    union {
        FILE_RENAME_INFO info;  // FILE_RENAME_INFORMATION's layout
        unsigned char bytes[sizeof(FILE_RENAME_INFO) + sizeof REMOVING_NAME];
    } request = {};
    request.info.ReplaceIfExists = FALSE;
    request.info.RootDirectory = package;
    request.info.FileNameLength = static_cast<DWORD>(wcslen(REMOVING_NAME) * sizeof(wchar_t));
    wmemcpy(request.info.FileName, REMOVING_NAME, wcslen(REMOVING_NAME));
    nt_io_status io = {};
    const LONG status = g_system_calls.set_information_file(
        folder, &io, &request, static_cast<ULONG>(offsetof(FILE_RENAME_INFO, FileName) + request.info.FileNameLength),
        RENAME_INFORMATION);
    CloseHandle(folder);
    return status >= 0;
}

// Opens the key file at key, relative to the setup folder open as setup
// (which removal.real names), for deletion: reached folder by folder by the
// names the listings give, each folder opened with the same check as every
// entry. *file is null when it is not there. False when a folder on the way
// is a link or leads elsewhere, or the file cannot be opened for deletion.
static bool open_key_file(tree_removal& removal, HANDLE setup, const wchar_t* key, HANDLE* file, DWORD* attributes)
{
    *file = nullptr;
    const size_t setup_length = removal.real_length;
    HANDLE folder = setup;
    bool opened = true;
    for (;;) {
        const wchar_t* end = wcschr(key, L'\\');
        size_t part = end ? static_cast<size_t>(end - key) : wcslen(key);
        wchar_t name[NAME_UNITS];
        size_t units = listed_name(folder, key, part, end != nullptr, name, NAME_UNITS);
        HANDLE inside = nullptr;
        if (units && !end) {
            *file = open_for_deletion(removal, folder, name, units, attributes);
            opened = *file != nullptr;
        } else if (units) {
            inside = enter_own_folder(removal, folder, name, units, FILE_LIST_DIRECTORY);
            opened = inside != nullptr;
        }
        if (folder != setup)
            CloseHandle(folder);
        if (!inside)
            break;  // the file, not there (nothing to remove), or a folder on the way refused
        folder = inside;
        key = end + 1;
    }
    leave_folder(removal, setup_length);
    return opened;
}

// Removes the setup folder name (units long) of the package folder where it
// is. Its key files wait until nothing else of it is left, and go only when
// the folder itself can go, all of them or none: the folder and the three
// files are opened for deletion first, and marked only once all are open. A
// folder that could not go whole (something holds a file or a folder of it)
// stays a complete setup, which the next start removes again, and an
// interrupted removal leaves at worst an incomplete one, beside which the
// game starts.
static void remove_in_place(tree_removal& removal, HANDLE package, const wchar_t* name, size_t units)
{
    const size_t package_length = removal.real_length;
    removal.waiting_in = package_length + 1 + units;
    removal.waiting = KEY_FILES;
    removal.waiting_count = KEY_FILE_COUNT;
    removal_result rest = remove_tree(removal, package, name, units);
    removal.waiting_count = 0;
    if (rest != REMOVAL_WAITING)
        return;  // all gone, a link, elsewhere, or something stays
    // Held with delete access, the folder cannot be taken as another
    // program's current folder meanwhile.
    HANDLE setup = enter_own_folder(removal, package, name, units, DELETE | FILE_LIST_DIRECTORY);
    if (!setup)
        return;  // held (a command prompt's current folder), or no longer a plain folder
    HANDLE files[KEY_FILE_COUNT] = {};
    DWORD attributes[KEY_FILE_COUNT] = {};
    bool all_open = true;
    for (size_t i = 0; i < KEY_FILE_COUNT && all_open; ++i)
        all_open = open_key_file(removal, setup, KEY_FILES[i], &files[i], &attributes[i]);
    leave_folder(removal, package_length);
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
        remove_tree(removal, package, name, units);  // the folders that held them, and the setup folder
    CloseHandle(setup);
}

void move_setup_out_of(HANDLE package)
{
    tree_removal removal;  // on this thread's stack: nothing shared with another removal
    if (!start_removal(removal, package))
        return;
    remove_setup_removing(removal, package);  // or the rename finds its name taken
    // The setup folder's name as the listing has it, in any spelling; a file
    // of that name is not it.
    wchar_t name[NAME_UNITS];
    const size_t units = find_in_package(package, SETUP_NAME, name);
    if (!units || rename_to_removing(removal, package, name, units))
        return;
    // Refused: something inside is in use, or setup.removing could not go.
    remove_in_place(removal, package, name, units);
}

void remove_remains_in(HANDLE package)
{
    tree_removal removal;
    if (start_removal(removal, package))
        remove_setup_removing(removal, package);
}
