#include "startup/setup_removal.h"

#include <windows.h>

#include <cwchar>

#include "common/bounded_format.h"
#include "common/install_layout.h"

// Every entry is opened by its path without following links and deleted
// through that same handle, and only when the system says the handle is
// exactly that path. A link is thereby removed as a link where the system
// opens links themselves (Windows reparse points), and left in place where a
// handle reaches only its target (Wine shows unix symbolic links as the files
// and folders they lead to): nothing outside the setup folder is ever deleted
// or changed.

// Paths in the \\?\ form, which has no MAX_PATH limit, up to its own limit.
constexpr DWORD LONG_PATH_UNITS = 32768;
// Deeper entries are left in place: each level holds a listing on the stack.
constexpr int MAX_DEPTH = 128;

// Only one removal runs at a time in a process.
static wchar_t path[LONG_PATH_UNITS];   // the entry at work
static wchar_t found[LONG_PATH_UNITS];  // where its handle really leads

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
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // A read-only entry cannot be marked for deletion.
        FILE_BASIC_INFO basic = {};  // zero times: left as they are
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (!basic.FileAttributes)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

static void remove_entry(size_t length, int depth);

// Removes what the folder at path (length units) holds.
static void remove_contents(size_t length, int depth)
{
    if (depth >= MAX_DEPTH || length + 2 >= LONG_PATH_UNITS)
        return;
    wcscpy(path + length, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(path, &entry);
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
        remove_entry(length + 1 + name_length, depth + 1);
        path[length] = L'\0';
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
}

// Opens the entry at path; INVALID_HANDLE_VALUE unless it is the entry
// itself (not what a link leads to), with its attributes in *attributes.
static HANDLE open_own_entry(DWORD* attributes)
{
    HANDLE entry = open_without_following(path);
    if (entry == INVALID_HANDLE_VALUE)
        return entry;  // in use without delete sharing, no access, gone
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(entry, &info) && is_the_entry_itself(entry)) {
        *attributes = info.dwFileAttributes;
        return entry;
    }
    CloseHandle(entry);
    return INVALID_HANDLE_VALUE;
}

static bool is_plain_folder(DWORD attributes)
{
    // A link to a folder is never entered: its contents are not ours.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes the entry at path (length units): a folder with its contents, a
// file, or a link as a link. Whatever cannot be removed stays, silently.
static void remove_entry(size_t length, int depth)
{
    DWORD attributes = 0;
    HANDLE entry = open_own_entry(&attributes);
    if (entry == INVALID_HANDLE_VALUE)
        return;
    if (is_plain_folder(attributes)) {
        // A folder cannot be listed while a handle with delete access holds
        // it; it is opened and checked anew once it is empty.
        CloseHandle(entry);
        remove_contents(length, depth);
        entry = open_own_entry(&attributes);
        if (entry == INVALID_HANDLE_VALUE)
            return;
        if (!is_plain_folder(attributes)) {
            CloseHandle(entry);  // replaced meanwhile: not what was checked
            return;
        }
    }
    delete_through(entry, attributes);
    CloseHandle(entry);
}

void delete_setup()
{
    // The setup folder is named by where the launcher's folder really is, so
    // the entries' real paths can be compared with it; the launcher's folder
    // may itself be reached through links.
    // With a backslash: a drive's root ("D:") would otherwise mean the drive's current folder.
    format_text(found, LONG_PATH_UNITS, L"%ls\\", g_root);
    HANDLE root = CreateFileW(found, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE)
        return;
    DWORD length = GetFinalPathNameByHandleW(root, path, LONG_PATH_UNITS, FILE_NAME_NORMALIZED);
    CloseHandle(root);
    const wchar_t* name = g_setup + wcslen(g_root);  // "\setup"
    if (length == 0 || length + wcslen(name) >= LONG_PATH_UNITS)
        return;
    if (path[length - 1] == L'\\')
        --length;  // a drive's root ends in a backslash
    wcscpy(path + length, name);
    remove_entry(wcslen(path), 0);
}
