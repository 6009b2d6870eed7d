#include "startup/setup_removal.h"

#include <cstddef>
#include <cwchar>
#include <initializer_list>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "startup/reparse_kind.h"

// Every entry is opened by its path without following links and deleted
// through that same handle, and only when the system says the handle is
// exactly that path. A link is thereby removed as a link where the system
// opens links themselves (Windows reparse points), and left in place where a
// handle reaches only its target (Wine shows unix symbolic links as the files
// and folders they lead to): nothing outside the setup folder is ever deleted
// or changed.

BOOL(WINAPI* g_set_file_information)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = SetFileInformationByHandle;

// Paths in the \\?\ form, which has no MAX_PATH limit, up to its own limit.
constexpr DWORD LONG_PATH_UNITS = 32768;
// Deeper entries are left in place: each level holds a listing on the stack.
constexpr int MAX_DEPTH = 128;

// Only one removal runs at a time in a process.
static wchar_t path[LONG_PATH_UNITS];   // the entry at work
static wchar_t found[LONG_PATH_UNITS];  // where its handle really leads
// Set once the system refused POSIX deletion in this removal: not asked again.
static bool posix_refused;
// While a setup folder is removed in place: the length of its path, whose key
// files wait for the end. 0 otherwise.
static size_t keeping_key_files_of;

static HANDLE open_without_following(const wchar_t* at)
{
    return CreateFileW(at, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// True when the handle is the entry at path itself, not something it leads to.
static bool is_the_entry_itself(HANDLE entry)
{
    DWORD length = GetFinalPathNameByHandleW(entry, found, LONG_PATH_UNITS, FILE_NAME_NORMALIZED);
    return length > 0 && length < LONG_PATH_UNITS && wcscmp(found, path) == 0;
}

static void delete_through(HANDLE entry, DWORD attributes)
{
    if (!posix_refused) {
        // The name goes at once, even while another program holds the file
        // open with delete sharing (a virus scanner, the search indexer).
        DWORD posix = POSIX_DELETE_FLAGS;  // FILE_DISPOSITION_INFO_EX holds only its flags
        if (g_set_file_information(entry, POSIX_DISPOSITION_INFO, &posix, sizeof posix))
            return;
        DWORD error = GetLastError();
        // Before Windows 10 1809, on some file systems and under Wine.
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
            posix_refused = true;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // A read-only entry cannot be marked for deletion.
        FILE_BASIC_INFO basic = {};  // zero times: left as they are
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (!basic.FileAttributes)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        g_set_file_information(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    g_set_file_information(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the entry at path; INVALID_HANDLE_VALUE unless it is the entry
// itself (not what a link leads to), with its attributes and kind. A file as
// the folder's listing showed it (*kind ENTRY_FILE on entry) is not asked
// again: whatever it became meanwhile, the handle is checked to be the entry,
// and marking it for deletion takes at most an empty folder or a link.
static HANDLE open_own_entry(DWORD* attributes, entry_kind* kind)
{
    HANDLE entry = open_without_following(path);
    if (entry == INVALID_HANDLE_VALUE)
        return entry;  // in use without delete sharing, no access, gone
    if (*kind != ENTRY_FILE) {
        FILE_ATTRIBUTE_TAG_INFO info;
        if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) {
            CloseHandle(entry);
            return INVALID_HANDLE_VALUE;
        }
        *attributes = info.FileAttributes;
        *kind = classify_entry(info.FileAttributes, info.ReparseTag);
    }
    if (is_the_entry_itself(entry))
        return entry;
    CloseHandle(entry);
    return INVALID_HANDLE_VALUE;
}

// True for the interpreter, the script and the version header of the setup
// folder being removed in place (path is length units).
static bool is_kept_key_file(size_t length)
{
    if (!keeping_key_files_of || length <= keeping_key_files_of + 1)
        return false;
    const wchar_t* inside = path + keeping_key_files_of + 1;
    for (const wchar_t* key : {PYTHON_IN_SETUP, SCRIPT_IN_SETUP, HEADER_IN_SETUP})
        if (CompareStringOrdinal(inside, -1, key, -1, TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

// listed: the entry as its folder's listing showed it; null when not listed.
static void remove_entry(size_t length, int depth, const WIN32_FIND_DATAW* listed);

// Removes what the folder at path (length units) holds.
static void remove_contents(size_t length, int depth)
{
    if (depth >= MAX_DEPTH || length + 2 >= LONG_PATH_UNITS)
        return;
    wcscpy(path + length, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    path[length] = L'\0';
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        const wchar_t* name = entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        size_t name_length = wcslen(name);
        if (length + 1 + name_length >= LONG_PATH_UNITS)
            continue;
        path[length] = L'\\';
        wcscpy(path + length + 1, name);
        remove_entry(length + 1 + name_length, depth + 1, &entry);
        path[length] = L'\0';
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
}

// Removes the entry at path (length units): a folder with its contents, a
// file, or a link as a link. Whatever cannot be removed stays, silently.
static void remove_entry(size_t length, int depth, const WIN32_FIND_DATAW* listed)
{
    if (is_kept_key_file(length))
        return;
    DWORD attributes = 0;
    entry_kind kind = ENTRY_LINK;  // not known yet: asked through the handle
    if (listed && classify_entry(listed->dwFileAttributes, listed->dwReserved0) == ENTRY_FILE) {
        attributes = listed->dwFileAttributes;
        kind = ENTRY_FILE;
    }
    HANDLE entry = open_own_entry(&attributes, &kind);
    if (entry == INVALID_HANDLE_VALUE)
        return;
    if (kind == ENTRY_FOLDER) {
        // A folder cannot be listed while a handle with delete access holds
        // it; it is opened and checked anew once it is empty.
        CloseHandle(entry);
        remove_contents(length, depth);
        kind = ENTRY_LINK;
        entry = open_own_entry(&attributes, &kind);
        if (entry == INVALID_HANDLE_VALUE)
            return;
        if (kind != ENTRY_FOLDER) {
            CloseHandle(entry);  // replaced meanwhile: not what was checked
            return;
        }
    }
    delete_through(entry, attributes);
    CloseHandle(entry);
}

// Puts the package folder's real path in path and returns its length; 0 when
// it cannot be had. The launcher's folder may itself be reached through
// links, and the entries' real paths are compared with what is built on it.
static size_t find_real_root()
{
    // With a backslash: a drive's root ("D:") would otherwise mean the drive's current folder.
    format_text(found, LONG_PATH_UNITS, L"%ls\\", g_root);
    HANDLE root = CreateFileW(found, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE)
        return 0;
    DWORD length = GetFinalPathNameByHandleW(root, path, LONG_PATH_UNITS, FILE_NAME_NORMALIZED);
    CloseHandle(root);
    // Room left for a name of MAX_PATH units below it.
    if (length == 0 || length + 1 + MAX_PATH >= LONG_PATH_UNITS)
        return 0;
    if (path[length - 1] == L'\\')
        --length;  // a drive's root ends in a backslash
    path[length] = L'\0';
    return length;
}

// Appends \name to the package folder's path (root units); the new length.
static size_t name_in_root(size_t root, const wchar_t* name)
{
    path[root] = L'\\';
    wcscpy(path + root + 1, name);
    return root + 1 + wcslen(name);
}

static void remove_cut_removal(size_t root)
{
    remove_entry(name_in_root(root, REMOVING_NAME), 0, nullptr);
    path[root] = L'\0';
}

// The setup folder's name as the package folder's listing has it (any
// spelling: the file system ignores case). False when there is none.
static bool find_setup_name(size_t root, wchar_t (&name)[MAX_PATH])
{
    name_in_root(root, L"*");
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    path[root] = L'\0';
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    bool there = false;
    do
        there = CompareStringOrdinal(entry.cFileName, -1, SETUP_NAME, -1, TRUE) == CSTR_EQUAL;
    while (!there && FindNextFileW(listing, &entry));
    FindClose(listing);
    if (there)
        wcscpy(name, entry.cFileName);
    return there;
}

// Renames the setup folder at path (root units, then the folder's name) to
// setup.removing beside it, through a handle checked to be the folder itself:
// a link is never renamed as if it were the folder. False when refused.
static bool rename_to_removing(size_t root)
{
    DWORD attributes = 0;
    entry_kind kind = ENTRY_LINK;
    HANDLE entry = open_own_entry(&attributes, &kind);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    // The new name as a full path in the system's own form: \??\ for \\?\.
    static union {
        FILE_RENAME_INFO info;
        wchar_t units[LONG_PATH_UNITS + 64];
    } request;
    wchar_t* to = request.info.FileName;
    bool renamed = false;
    if (kind == ENTRY_FOLDER && wcsncmp(path, L"\\\\?\\", 4) == 0) {
        format_text(to, LONG_PATH_UNITS, L"\\??\\%.*ls\\%ls", static_cast<int>(root - 4), path + 4, REMOVING_NAME);
        request.info.ReplaceIfExists = FALSE;
        request.info.RootDirectory = nullptr;
        request.info.FileNameLength = static_cast<DWORD>(wcslen(to) * sizeof(wchar_t));
        renamed = g_set_file_information(entry, FileRenameInfo, &request.info,
                                         offsetof(FILE_RENAME_INFO, FileName) + request.info.FileNameLength);
    }
    CloseHandle(entry);
    return renamed;
}

// Removes the setup folder at path (length units) where it is. The files by
// which a start recognises a setup go last, the interpreter first: a removal
// cut short leaves at worst an incomplete setup, beside which the game starts.
static void remove_in_place(size_t length)
{
    keeping_key_files_of = length;
    remove_entry(length, 0, nullptr);
    keeping_key_files_of = 0;
    for (const wchar_t* key : {PYTHON_IN_SETUP, SCRIPT_IN_SETUP, HEADER_IN_SETUP}) {
        path[length] = L'\\';
        wcscpy(path + length + 1, key);
        remove_entry(wcslen(path), 0, nullptr);
        path[length] = L'\0';
    }
    remove_entry(length, 0, nullptr);  // the folders that held them
}

void delete_setup()
{
    posix_refused = false;
    size_t root = find_real_root();
    if (!root)
        return;
    remove_cut_removal(root);  // or the rename finds its name taken
    wchar_t name[MAX_PATH];
    if (!find_setup_name(root, name))
        return;
    size_t length = name_in_root(root, name);
    if (rename_to_removing(root)) {
        path[root] = L'\0';
        remove_cut_removal(root);
        return;
    }
    remove_in_place(length);  // something inside is in use, or setup.removing could not go
}

void finish_cut_removal()
{
    posix_refused = false;
    if (size_t root = find_real_root())
        remove_cut_removal(root);
}
