#include "package/tree_removal.h"

#include <cwchar>

#include "common/system_calls.h"

// Deeper entries are left in place: each level holds a listing on the stack.
constexpr int MAX_DEPTH = 128;
// Bytes of one answer of a folder's listing; room for several entries of the
// longest name.
constexpr DWORD LISTING_BYTES = 4096;

// NtOpenFile's options: the entry itself, never what a link leads to; a
// folder too; calls that wait for their answer (the listing needs it).
constexpr ULONG OPEN_OPTIONS = 0x00200000 /* FILE_OPEN_REPARSE_POINT */ | 0x4000 /* FILE_OPEN_FOR_BACKUP_INTENT */ |
                               0x20 /* FILE_SYNCHRONOUS_IO_NONALERT */;
constexpr ULONG EVERY_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr LONG STATUS_NO_SUCH_FILE_ = static_cast<LONG>(0xC000000F);
constexpr LONG STATUS_ACCESS_DENIED_ = static_cast<LONG>(0xC0000022);
constexpr LONG STATUS_OBJECT_NAME_NOT_FOUND_ = static_cast<LONG>(0xC0000034);
constexpr LONG STATUS_OBJECT_PATH_NOT_FOUND_ = static_cast<LONG>(0xC000003A);
constexpr LONG STATUS_DELETE_PENDING_ = static_cast<LONG>(0xC0000056);
constexpr ULONG OBJECT_NAME_INFORMATION = 1;
// FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS and
// _IGNORE_READONLY_ATTRIBUTE (Windows 10 1809): the toolchain's headers give
// these names only to builds for a later Windows than the launcher's.
constexpr FILE_INFO_BY_HANDLE_CLASS POSIX_DISPOSITION_INFO = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD POSIX_DELETE_FLAGS = 0x1 | 0x2 | 0x10;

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

// Where the handle leads, as the system names it (OBJECT_NAME_INFORMATION: a
// UNICODE_STRING and its text); its units, 0 when it cannot be had.
static size_t where_it_leads(tree_removal& removal, HANDLE entry, const wchar_t** name)
{
    ULONG returned = 0;
    if (g_system_calls.query_object(entry, OBJECT_NAME_INFORMATION, removal.found, sizeof removal.found, &returned) < 0)
        return 0;
    const nt_text* text = reinterpret_cast<const nt_text*>(removal.found);
    *name = text->buffer;
    return text->buffer ? text->length / sizeof(wchar_t) : 0;
}

bool start_removal(tree_removal& removal, HANDLE top)
{
    removal.posix_refused = false;
    removal.waiting_count = 0;
    const wchar_t* name = nullptr;
    size_t units = where_it_leads(removal, top, &name);
    if (units && name[units - 1] == L'\\')
        --units;  // a volume's root ends in a backslash
    if (!units || units + 1 + MAX_PATH >= LONG_PATH_UNITS)
        return false;  // room left for a name of MAX_PATH units below it
    wmemcpy(removal.real, name, units);
    removal.real[units] = L'\0';
    removal.real_length = units;
    return true;
}

// Appends \name to removal.real: where the entry name of the folder at work
// must lead. False when it does not fit.
static bool append_name(tree_removal& removal, const wchar_t* name, size_t units)
{
    if (removal.real_length + 1 + units >= LONG_PATH_UNITS)
        return false;
    removal.real[removal.real_length] = L'\\';
    wmemcpy(removal.real + removal.real_length + 1, name, units);
    removal.real_length += 1 + units;
    removal.real[removal.real_length] = L'\0';
    return true;
}

void leave_folder(tree_removal& removal, size_t real_length)
{
    removal.real_length = real_length;
    removal.real[real_length] = L'\0';
}

// REMOVAL_GONE when the handle leads to removal.real, the entry itself;
// REMOVAL_ELSEWHERE when it leads elsewhere; REMOVAL_LEFT when that cannot be
// read. Opened relative to its folder without following a link, a handle is
// the entry itself wherever the system opens links as links; Wine opens a
// unix link's target instead, and deletes through such a handle what it leads
// to: this check is what keeps those in place there.
static removal_result leads_to_itself(tree_removal& removal, HANDLE entry)
{
    const wchar_t* name = nullptr;
    size_t units = where_it_leads(removal, entry, &name);
    if (!units)
        return REMOVAL_LEFT;
    return units == removal.real_length && wmemcmp(name, removal.real, units) == 0 ? REMOVAL_GONE : REMOVAL_ELSEWHERE;
}

// Opens the entry name of folder, whose place removal.real already names,
// with access, without following it; checked to be the entry itself, with
// its attributes and kind. A file as its folder's listing showed it (*kind
// ENTRY_FILE on entry) is not asked again: whatever it became meanwhile, the
// handle is checked to be the entry, and marking it for deletion takes at most
// an empty folder or a link. Null with *failure saying why otherwise, and
// *status the system's answer to the open.
static HANDLE open_own_entry(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, DWORD access,
                             DWORD* attributes, entry_kind* kind, removal_result* failure, LONG* status)
{
    nt_text text = {static_cast<USHORT>(units * sizeof(wchar_t)), static_cast<USHORT>(units * sizeof(wchar_t)),
                    const_cast<wchar_t*>(name)};
    nt_object_attributes where = {sizeof where, folder, &text, 0, nullptr, nullptr};
    nt_io_status io = {};
    HANDLE entry = nullptr;
    *status = g_system_calls.open_file(&entry, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &where, &io, EVERY_SHARING,
                                       OPEN_OPTIONS);
    if (*status < 0) {
        // Gone, or pending deletion: another removal of the same tree took it.
        // Otherwise in use without the sharing asked for, or no access.
        const bool gone = *status == STATUS_OBJECT_NAME_NOT_FOUND_ || *status == STATUS_OBJECT_PATH_NOT_FOUND_ ||
                          *status == STATUS_NO_SUCH_FILE_ || *status == STATUS_DELETE_PENDING_;
        *failure = gone ? REMOVAL_GONE : REMOVAL_LEFT;
        return nullptr;
    }
    if (*kind != ENTRY_FILE) {
        FILE_ATTRIBUTE_TAG_INFO info;
        if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) {
            CloseHandle(entry);
            *failure = REMOVAL_LEFT;
            return nullptr;
        }
        *attributes = info.FileAttributes;
        *kind = classify_entry(info.FileAttributes, info.ReparseTag);
    }
    removal_result leads = leads_to_itself(removal, entry);
    if (leads == REMOVAL_GONE)
        return entry;
    CloseHandle(entry);
    *failure = leads;
    return nullptr;
}

// Writes attributes to the entry open as entry, unless it is a file with
// more than one name: attributes belong to the file, and would change for its
// other names too, which may lie outside.
static bool write_attributes(HANDLE entry, DWORD attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        FILE_STANDARD_INFO standard;
        if (!GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard) ||
            standard.NumberOfLinks != 1)
            return false;
    }
    FILE_BASIC_INFO basic = {};  // zero times: left as they are
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return g_system_calls.set_file_information(entry, FileBasicInfo, &basic, sizeof basic);
}

// Opens the entry name of folder for deletion and for its attributes, as
// open_own_entry does. Under Wine, for a user other than root, a read-only
// file is one without write permission, and no handle that may write its
// attributes opens on it: there its read-only attribute is cleared through a
// handle that asks for no write access (checked as every handle is), unless
// it has another name, and the entry is opened again. Where that handle
// cannot change it (Windows, which refused the first open for another
// reason), the entry stays.
static HANDLE open_to_delete(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units,
                             DWORD* attributes, entry_kind* kind, removal_result* failure)
{
    LONG status;
    HANDLE entry = open_own_entry(removal, folder, name, units, DELETE | FILE_WRITE_ATTRIBUTES, attributes, kind,
                                  failure, &status);
    if (entry || *failure != REMOVAL_LEFT || status != STATUS_ACCESS_DENIED_)
        return entry;
    entry_kind was = *kind;
    HANDLE reading = open_own_entry(removal, folder, name, units, 0, attributes, kind, failure, &status);
    if (!reading)
        return nullptr;
    bool writable = *kind == was && (*attributes & FILE_ATTRIBUTE_READONLY) &&
                    write_attributes(reading, *attributes & ~FILE_ATTRIBUTE_READONLY);
    CloseHandle(reading);
    if (!writable) {
        *failure = REMOVAL_LEFT;
        return nullptr;
    }
    *attributes &= ~FILE_ATTRIBUTE_READONLY;
    return open_own_entry(removal, folder, name, units, DELETE | FILE_WRITE_ATTRIBUTES, attributes, kind, failure,
                          &status);
}

bool mark_for_deletion(tree_removal& removal, HANDLE entry, DWORD attributes)
{
    if (!removal.posix_refused) {
        // The name goes at once, even while another program holds the file
        // open with delete sharing (a virus scanner, the search indexer), and
        // a read-only file goes without its attribute being written.
        DWORD posix = POSIX_DELETE_FLAGS;  // FILE_DISPOSITION_INFO_EX holds only its flags
        if (g_system_calls.set_file_information(entry, POSIX_DISPOSITION_INFO, &posix, sizeof posix))
            return true;
        DWORD error = GetLastError();
        // Before Windows 10 1809, on some file systems and under Wine 8.
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
            removal.posix_refused = true;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        return g_system_calls.set_file_information(entry, FileDispositionInfo, &disposition, sizeof disposition);
    // A read-only entry cannot be marked: writable for the mark, and back as
    // it was if the mark is refused. One with another name stays as it is.
    if (!write_attributes(entry, attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    if (g_system_calls.set_file_information(entry, FileDispositionInfo, &disposition, sizeof disposition))
        return true;
    write_attributes(entry, attributes);
    return false;
}

// Opens the entry name of folder for deletion and marks it.
static removal_result delete_entry(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units,
                                   DWORD attributes, entry_kind kind)
{
    removal_result failure = REMOVAL_LEFT;
    entry_kind now = kind;
    HANDLE entry = open_to_delete(removal, folder, name, units, &attributes, &now, &failure);
    if (!entry)
        return failure;
    removal_result result = REMOVAL_LEFT;  // replaced meanwhile: not what was checked
    if (now == kind)
        result = mark_for_deletion(removal, entry, attributes) ? REMOVAL_GONE : REMOVAL_LEFT;
    CloseHandle(entry);
    return result;
}

// Whether removal.real names a waiting file.
static bool is_waiting(const tree_removal& removal)
{
    if (!removal.waiting_count || removal.real_length <= removal.waiting_in + 1)
        return false;
    const wchar_t* inside = removal.real + removal.waiting_in + 1;
    size_t inside_length = removal.real_length - removal.waiting_in - 1;
    for (size_t i = 0; i < removal.waiting_count; ++i)
        if (same_name(inside, inside_length, removal.waiting[i], wcslen(removal.waiting[i])))
            return true;
    return false;
}

static removal_result remove_entry(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, int depth,
                                   const FILE_ID_BOTH_DIR_INFO* listed);

// Removes what the folder open as folder, which removal.real names, holds;
// the worst of what became of its entries.
static removal_result remove_contents(tree_removal& removal, HANDLE folder, int depth)
{
    folder_listing listing = {folder, nullptr, {}};
    removal_result worst = REMOVAL_GONE;
    while (const FILE_ID_BOTH_DIR_INFO* entry = next_entry(listing)) {
        removal_result result = remove_entry(removal, folder, entry->FileName,
                                             entry->FileNameLength / sizeof(wchar_t), depth + 1, entry);
        if (result > worst)
            worst = result;
    }
    return worst;
}

// Removes the entry name of folder, which removal.real names. listed: the
// entry as its folder's listing showed it; null when not listed.
static removal_result remove_entry(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, int depth,
                                   const FILE_ID_BOTH_DIR_INFO* listed)
{
    const size_t real_length = removal.real_length;
    if (!append_name(removal, name, units))
        return REMOVAL_LEFT;
    removal_result result;
    if (is_waiting(removal)) {
        result = REMOVAL_WAITING;
    } else if (listed && classify_entry(listed->FileAttributes, listed->EaSize) == ENTRY_FILE) {
        // The listing keeps a reparse point's tag where a file keeps its
        // extended attributes' size.
        result = delete_entry(removal, folder, name, units, listed->FileAttributes, ENTRY_FILE);
    } else {
        // A folder is listed through a handle that needs no delete access, so
        // one that something holds (a command prompt's current folder) is
        // emptied too.
        DWORD attributes = 0;
        entry_kind kind = ENTRY_LINK;  // not known yet: asked through the handle
        LONG status;
        HANDLE inside = open_own_entry(removal, folder, name, units, FILE_LIST_DIRECTORY, &attributes, &kind, &result,
                                       &status);
        if (inside && kind != ENTRY_FOLDER) {
            CloseHandle(inside);
            result = delete_entry(removal, folder, name, units, attributes, kind);  // a link goes as a link
        } else if (inside) {
            result = depth < MAX_DEPTH ? remove_contents(removal, inside, depth) : REMOVAL_LEFT;
            CloseHandle(inside);
            if (result == REMOVAL_GONE)  // empty: otherwise not even tried
                result = delete_entry(removal, folder, name, units, attributes, ENTRY_FOLDER);
        }
    }
    leave_folder(removal, real_length);
    return result;
}

removal_result remove_tree(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units)
{
    return remove_entry(removal, folder, name, units, 0, nullptr);
}

HANDLE enter_own_folder(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, DWORD access)
{
    const size_t real_length = removal.real_length;
    if (!append_name(removal, name, units))
        return nullptr;
    DWORD attributes = 0;
    entry_kind kind = ENTRY_LINK;
    removal_result failure = REMOVAL_LEFT;
    LONG status;
    HANDLE inside = open_own_entry(removal, folder, name, units, access, &attributes, &kind, &failure, &status);
    if (inside && kind != ENTRY_FOLDER) {
        CloseHandle(inside);
        inside = nullptr;
    }
    if (!inside)
        leave_folder(removal, real_length);
    return inside;
}

size_t listed_name(HANDLE folder, const wchar_t* name, size_t name_length, bool folders_only, wchar_t* spelled,
                   size_t units)
{
    folder_listing listing = {folder, nullptr, {}};
    while (const FILE_ID_BOTH_DIR_INFO* entry = next_entry(listing)) {
        size_t listed_length = entry->FileNameLength / sizeof(wchar_t);
        if (!same_name(entry->FileName, listed_length, name, name_length))
            continue;
        if (folders_only && !(entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;  // a file of that name, possible where names differ by case alone
        if (listed_length >= units)
            return 0;
        wmemcpy(spelled, entry->FileName, listed_length);
        spelled[listed_length] = L'\0';
        return listed_length;
    }
    return 0;
}

HANDLE open_for_deletion(tree_removal& removal, HANDLE folder, const wchar_t* name, size_t units, DWORD* attributes)
{
    const size_t real_length = removal.real_length;
    if (!append_name(removal, name, units))
        return nullptr;
    entry_kind kind = ENTRY_LINK;  // asked through the handle
    removal_result failure = REMOVAL_LEFT;
    LONG status;
    HANDLE entry = open_own_entry(removal, folder, name, units, FILE_LIST_DIRECTORY, attributes, &kind, &failure,
                                  &status);
    removal_result contents = REMOVAL_LEFT;
    if (entry) {
        contents = kind == ENTRY_FOLDER ? remove_contents(removal, entry, 1) : REMOVAL_GONE;
        CloseHandle(entry);
        entry = nullptr;
    }
    if (contents == REMOVAL_GONE) {
        entry_kind now = ENTRY_LINK;
        entry = open_to_delete(removal, folder, name, units, attributes, &now, &failure);
        if (entry && now != kind) {
            CloseHandle(entry);  // replaced meanwhile: not what was emptied
            entry = nullptr;
        }
    }
    leave_folder(removal, real_length);
    return entry;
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
