#include "startup/tree_removal.h"

#include <cwchar>

#include "common/system_calls.h"
#include "startup/removal_seams.h"

// Deeper entries are left in place: each level holds a listing on the stack.
constexpr int MAX_DEPTH = 128;
// Bytes of one answer of a folder's listing; room for several entries of the
// longest name.
constexpr DWORD LISTING_BYTES = 4096;

bool same_name(const wchar_t* a, size_t a_length, const wchar_t* b, size_t b_length)
{
    return CompareStringOrdinal(a, static_cast<int>(a_length), b, static_cast<int>(b_length), TRUE) == CSTR_EQUAL;
}

// A folder's entries read through a handle to it, . and .. left out. The
// first read starts from the beginning whatever the handle read before.
struct folder_listing {
    HANDLE folder;
    const FILE_ID_BOTH_DIR_INFO* at;
    alignas(8) unsigned char buffer[LISTING_BYTES];
};

// The next entry; null at the end or when the listing fails.
static const FILE_ID_BOTH_DIR_INFO* next_entry(folder_listing& listing)
{
    for (;;) {
        if (listing.at && listing.at->NextEntryOffset)
            listing.at = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
                reinterpret_cast<const unsigned char*>(listing.at) + listing.at->NextEntryOffset);
        else if (GetFileInformationByHandleEx(listing.folder,
                                              listing.at ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo,
                                              listing.buffer, sizeof listing.buffer))
            listing.at = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.buffer);
        else
            return nullptr;
        const wchar_t* name = listing.at->FileName;
        DWORD units = listing.at->FileNameLength / sizeof(wchar_t);
        bool dots = name[0] == L'.' && (units == 1 || (units == 2 && name[1] == L'.'));
        if (!dots)
            return listing.at;
    }
}

// REMOVAL_GONE when the handle is the entry at removal.path itself, not
// something it leads to; REMOVAL_ELSEWHERE when it leads elsewhere;
// REMOVAL_LEFT when where it leads cannot be read (Wine 8 beyond about 265
// units, Windows when name normalisation is denied): not known to be a link,
// so a later try may take it.
static removal_result where_the_entry_leads(tree_removal& removal, HANDLE entry)
{
    DWORD length = GetFinalPathNameByHandleW(entry, removal.found, LONG_PATH_UNITS, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= LONG_PATH_UNITS)
        return REMOVAL_LEFT;
    return wcscmp(removal.found, removal.path) == 0 ? REMOVAL_GONE : REMOVAL_ELSEWHERE;
}

// Opens the entry at removal.path with access, without following it; checked
// to be the entry itself, with its attributes and kind. A file as its
// folder's listing showed it (*kind ENTRY_FILE on entry) is not asked again:
// whatever it became meanwhile, the handle is checked to be the entry, and
// marking it for deletion takes at most an empty folder or a link.
// INVALID_HANDLE_VALUE with *failure saying why otherwise.
static HANDLE open_own_entry(tree_removal& removal, DWORD access, DWORD* attributes, entry_kind* kind,
                             removal_result* failure)
{
    HANDLE entry = CreateFileW(removal.path, access | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Otherwise in use without the sharing asked for, or no access.
        *failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? REMOVAL_GONE : REMOVAL_LEFT;
        return entry;
    }
    if (*kind != ENTRY_FILE) {
        FILE_ATTRIBUTE_TAG_INFO info;
        if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) {
            CloseHandle(entry);
            *failure = REMOVAL_LEFT;
            return INVALID_HANDLE_VALUE;
        }
        *attributes = info.FileAttributes;
        *kind = classify_entry(info.FileAttributes, info.ReparseTag);
    }
    removal_result where = where_the_entry_leads(removal, entry);
    if (where == REMOVAL_GONE)
        return entry;
    CloseHandle(entry);
    *failure = where;
    return INVALID_HANDLE_VALUE;
}

// Clears the read-only attribute of the entry open as entry.
static bool make_writable(HANDLE entry, DWORD attributes)
{
    FILE_BASIC_INFO basic = {};  // zero times: left as they are
    basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (!basic.FileAttributes)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return g_system_calls.set_file_information(entry, FileBasicInfo, &basic, sizeof basic);
}

// Opens the entry at removal.path for deletion and for its attributes, as
// open_own_entry does. Under Wine, for a user other than root, a read-only
// file is one without write permission, and no handle that may write its
// attributes opens on it: there its read-only attribute is cleared through a
// handle that asks for no write access (checked as every handle is), and the
// entry is opened again. Where that handle cannot change it (Windows, which
// refused the first open for another reason), the entry stays.
static HANDLE open_to_delete(tree_removal& removal, DWORD* attributes, entry_kind* kind, removal_result* failure)
{
    HANDLE entry = open_own_entry(removal, DELETE | FILE_WRITE_ATTRIBUTES, attributes, kind, failure);
    if (entry != INVALID_HANDLE_VALUE || *failure != REMOVAL_LEFT || GetLastError() != ERROR_ACCESS_DENIED)
        return entry;
    entry_kind was = *kind;
    HANDLE reading = open_own_entry(removal, SYNCHRONIZE, attributes, kind, failure);
    if (reading == INVALID_HANDLE_VALUE)
        return reading;
    bool writable = *kind == was && (*attributes & FILE_ATTRIBUTE_READONLY) && make_writable(reading, *attributes);
    CloseHandle(reading);
    if (!writable) {
        *failure = REMOVAL_LEFT;
        return INVALID_HANDLE_VALUE;
    }
    *attributes &= ~FILE_ATTRIBUTE_READONLY;
    return open_own_entry(removal, DELETE | FILE_WRITE_ATTRIBUTES, attributes, kind, failure);
}

// Marks the entry for deletion; true when the system took the mark.
static bool delete_through(tree_removal& removal, HANDLE entry, DWORD attributes)
{
    if (!removal.posix_refused) {
        // The name goes at once, even while another program holds the file
        // open with delete sharing (a virus scanner, the search indexer).
        DWORD posix = POSIX_DELETE_FLAGS;  // FILE_DISPOSITION_INFO_EX holds only its flags
        if (g_system_calls.set_file_information(entry, POSIX_DISPOSITION_INFO, &posix, sizeof posix))
            return true;
        DWORD error = GetLastError();
        // Before Windows 10 1809, on some file systems and under Wine 8.
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
            removal.posix_refused = true;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
        make_writable(entry, attributes);  // a read-only entry cannot be marked for deletion
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return g_system_calls.set_file_information(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the entry at removal.path for deletion and marks it.
static removal_result delete_entry(tree_removal& removal, DWORD attributes, entry_kind kind)
{
    removal_result failure;
    entry_kind now = kind;
    HANDLE entry = open_to_delete(removal, &attributes, &now, &failure);
    if (entry == INVALID_HANDLE_VALUE)
        return failure;
    removal_result result = REMOVAL_LEFT;  // replaced meanwhile: not what was checked
    if (now == kind)
        result = delete_through(removal, entry, attributes) ? REMOVAL_GONE : REMOVAL_LEFT;
    CloseHandle(entry);
    return result;
}

static bool is_waiting(const tree_removal& removal, size_t length)
{
    if (!removal.waiting_count || length <= removal.waiting_in + 1)
        return false;
    const wchar_t* inside = removal.path + removal.waiting_in + 1;
    size_t inside_length = length - removal.waiting_in - 1;
    for (size_t i = 0; i < removal.waiting_count; ++i)
        if (same_name(inside, inside_length, removal.waiting[i], wcslen(removal.waiting[i])))
            return true;
    return false;
}

static removal_result remove_entry(tree_removal& removal, size_t length, int depth,
                                   const FILE_ID_BOTH_DIR_INFO* listed);

// Removes what the folder open as folder, at removal.path (length units),
// holds; the worst of what became of its entries.
static removal_result remove_contents(tree_removal& removal, HANDLE folder, size_t length, int depth)
{
    folder_listing listing = {folder, nullptr, {}};
    removal_result worst = REMOVAL_GONE;
    while (const FILE_ID_BOTH_DIR_INFO* entry = next_entry(listing)) {
        size_t name_length = entry->FileNameLength / sizeof(wchar_t);
        removal_result result = REMOVAL_LEFT;
        if (length + 1 + name_length < LONG_PATH_UNITS) {
            removal.path[length] = L'\\';
            wmemcpy(removal.path + length + 1, entry->FileName, name_length);
            removal.path[length + 1 + name_length] = L'\0';
            result = remove_entry(removal, length + 1 + name_length, depth + 1, entry);
        }
        if (result > worst)
            worst = result;
    }
    removal.path[length] = L'\0';
    return worst;
}

// Removes the entry at removal.path (length units). listed: the entry as its
// folder's listing showed it; null when not listed.
static removal_result remove_entry(tree_removal& removal, size_t length, int depth,
                                   const FILE_ID_BOTH_DIR_INFO* listed)
{
    if (is_waiting(removal, length))
        return REMOVAL_WAITING;
    // The listing keeps a reparse point's tag where a file keeps its extended
    // attributes' size.
    if (listed && classify_entry(listed->FileAttributes, listed->EaSize) == ENTRY_FILE)
        return delete_entry(removal, listed->FileAttributes, ENTRY_FILE);

    // A folder is listed through a handle that needs no delete access, so one
    // that something holds (a command prompt's current folder) is emptied too.
    DWORD attributes = 0;
    entry_kind kind = ENTRY_LINK;  // not known yet: asked through the handle
    removal_result failure;
    HANDLE folder = open_own_entry(removal, FILE_LIST_DIRECTORY, &attributes, &kind, &failure);
    if (folder == INVALID_HANDLE_VALUE)
        return failure;
    if (kind != ENTRY_FOLDER) {
        CloseHandle(folder);
        return delete_entry(removal, attributes, kind);  // a link goes as a link
    }
    removal_result contents = depth < MAX_DEPTH ? remove_contents(removal, folder, length, depth) : REMOVAL_LEFT;
    CloseHandle(folder);
    if (contents != REMOVAL_GONE)
        return contents;  // not empty: not even tried
    return delete_entry(removal, attributes, ENTRY_FOLDER);
}

removal_result remove_tree(tree_removal& removal, size_t length)
{
    return remove_entry(removal, length, 0, nullptr);
}

HANDLE open_own_folder(tree_removal& removal, DWORD access)
{
    DWORD attributes = 0;
    entry_kind kind = ENTRY_LINK;
    removal_result failure;
    HANDLE folder = open_own_entry(removal, access, &attributes, &kind, &failure);
    if (folder != INVALID_HANDLE_VALUE && kind != ENTRY_FOLDER) {
        CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

size_t append_listed_name(tree_removal& removal, HANDLE folder, size_t length, const wchar_t* name,
                          size_t name_length, bool folders_only)
{
    folder_listing listing = {folder, nullptr, {}};
    while (const FILE_ID_BOTH_DIR_INFO* entry = next_entry(listing)) {
        size_t listed_length = entry->FileNameLength / sizeof(wchar_t);
        if (!same_name(entry->FileName, listed_length, name, name_length))
            continue;
        if (folders_only && !(entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;  // a file of that name, possible where names differ by case alone
        if (length + 1 + listed_length >= LONG_PATH_UNITS)
            return 0;
        removal.path[length] = L'\\';
        wmemcpy(removal.path + length + 1, entry->FileName, listed_length);
        removal.path[length + 1 + listed_length] = L'\0';
        return length + 1 + listed_length;
    }
    return 0;
}

HANDLE open_for_deletion(tree_removal& removal, size_t length, DWORD* attributes)
{
    entry_kind kind = ENTRY_LINK;  // asked through the handle
    removal_result failure;
    HANDLE entry = open_own_entry(removal, FILE_LIST_DIRECTORY, attributes, &kind, &failure);
    if (entry == INVALID_HANDLE_VALUE)
        return entry;
    removal_result contents = kind == ENTRY_FOLDER ? remove_contents(removal, entry, length, 1) : REMOVAL_GONE;
    CloseHandle(entry);
    if (contents != REMOVAL_GONE)
        return INVALID_HANDLE_VALUE;
    entry_kind now = ENTRY_LINK;
    entry = open_to_delete(removal, attributes, &now, &failure);
    if (entry != INVALID_HANDLE_VALUE && now != kind) {
        CloseHandle(entry);  // replaced meanwhile: not what was emptied
        return INVALID_HANDLE_VALUE;
    }
    return entry;
}

bool mark_for_deletion(tree_removal& removal, HANDLE entry, DWORD attributes)
{
    return delete_through(removal, entry, attributes);
}

void unmark_for_deletion(tree_removal& removal, HANDLE entry)
{
    // Whichever form took the mark: a POSIX mark is cleared by no flags, the
    // older one by FALSE. Neither acts before the handle closes.
    DWORD keep = 0;
    if (!removal.posix_refused)
        g_system_calls.set_file_information(entry, POSIX_DISPOSITION_INFO, &keep, sizeof keep);
    FILE_DISPOSITION_INFO disposition = {FALSE};
    g_system_calls.set_file_information(entry, FileDispositionInfo, &disposition, sizeof disposition);
}
