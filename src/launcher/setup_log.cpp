#include "launcher/setup_log.h"

#include <cstddef>

#include "common/bounded_format.h"
#include "common/install_layout.h"

// The new log is made under a name of its own first, then renamed over
// whatever is at game\setup.log: a rename replaces the name itself, where
// opening it (to empty it or to delete it) would reach the file a link
// leads to (unix links under Wine are deleted as their targets).
constexpr int NEW_NAME_TRIES = 16;  // names already taken (left by a launcher killed here) before giving up
constexpr int LOG_PATH_UNITS = PATH_UNITS + 32;

// FileRenameInfoEx and its flags (Windows 10 1809): a file open elsewhere
// with delete sharing and a read-only name are replaced as well. The
// toolchains' headers name the class only for a later Windows than the
// launcher's.
constexpr FILE_INFO_BY_HANDLE_CLASS RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RENAME_REPLACE = 0x1;
constexpr DWORD RENAME_POSIX = 0x2;
constexpr DWORD RENAME_IGNORE_READ_ONLY = 0x40;

// FILE_RENAME_INFO as both classes read it: the flags of FileRenameInfoEx
// where FileRenameInfo has ReplaceIfExists in its first byte (the toolchains'
// headers disagree on showing the flags).
struct rename_request {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    wchar_t name[LOG_PATH_UNITS];
};
static_assert(offsetof(rename_request, root) == offsetof(FILE_RENAME_INFO, RootDirectory), "layout");
static_assert(offsetof(rename_request, name) == offsetof(FILE_RENAME_INFO, FileName), "layout");

static bool rename_over(HANDLE file, rename_request& request, FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags)
{
    request.flags = flags;
    return SetFileInformationByHandle(file, kind, &request,
                                      static_cast<DWORD>(offsetof(rename_request, name) + request.name_bytes));
}

HANDLE make_setup_log(const wchar_t* game)
{
    rename_request request;
    format_text(request.name, LOG_PATH_UNITS, L"%ls\\setup.log", game);
    request.root = nullptr;
    request.name_bytes = static_cast<DWORD>(wcslen(request.name) * sizeof(wchar_t));

    wchar_t new_path[LOG_PATH_UNITS];
    HANDLE made = INVALID_HANDLE_VALUE;
    for (int i = 0; i < NEW_NAME_TRIES && made == INVALID_HANDLE_VALUE; ++i) {
        format_text(new_path, LOG_PATH_UNITS, L"%ls\\setup.log.%lu-%d.new", game, GetCurrentProcessId(), i);
        // Never anything that was there: a new file with one name. Only to
        // rename it: the log's own handle, without delete access, follows.
        made = CreateFileW(new_path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    if (made == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // The system's own rename where it has one that ignores the read-only
    // attribute; the plain one elsewhere (Wine, older Windows, FAT drives).
    if (!rename_over(made, request, RENAME_INFO_EX, RENAME_REPLACE | RENAME_POSIX | RENAME_IGNORE_READ_ONLY) &&
        !rename_over(made, request, FileRenameInfo, TRUE)) {
        // The new file is this start's own: it goes through its handle.
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle(made, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(made);
        return INVALID_HANDLE_VALUE;
    }
    // The same file, for writing: others may read it while the setup runs
    // (delete access would keep out every reader that does not share it).
    // Sharing deletion with the handle that renamed it, as it must.
    HANDLE log = ReOpenFile(made, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    CloseHandle(made);
    return log;
}
