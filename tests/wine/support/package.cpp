/*
 * Each temp_package owns one folder under the temp directory, made with a launcher in it by the
 * constructor and removed by the destructor. Its methods take paths relative to that folder and
 * turn them into full ones through path(). Copying and writing throw when they fail, so a test
 * does not go on with a half-made package, while the reading methods give an empty, zero or false
 * result for a file that is not there.
 */
#include "support/package.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/margins.h"

namespace fs = std::filesystem;

std::wstring windows_path(const char* unix_path)
{
    // Wine shows the Linux file system as drive Z:.
    std::string utf8 = unix_path;
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough. A three-byte
    // character such as 日 becomes one unit, and the resize below cuts off the rest.
    std::wstring wide(utf8.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                static_cast<int>(wide.size()));
    wide.resize(n);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    // /tmp/a becomes Z:\tmp\a, so the path given must be absolute.
    return L"Z:" + wide;
}

std::wstring launcher_exe()
{
    // Another build of the launcher, such as the signed release, when a script names one.
    const char* other = getenv("KZ_LAUNCHER_UNDER_TEST");
    // A variable that is set but empty counts as not set.
    return windows_path(other && *other ? other : KZ_LAUNCHER_EXE);
}
std::wstring standin_game_exe() { return windows_path(KZ_STANDIN_GAME_EXE); }
std::wstring standin_python_exe() { return windows_path(KZ_STANDIN_PYTHON_EXE); }

temp_package::temp_package(const std::wstring& name)
{
    static unsigned counter;
    // Wine numbers processes anew with each server: the start time keeps a
    // folder that an earlier run left behind from being taken for this one.
    static const unsigned long long started = GetTickCount64();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, so none is added. The counter keeps two
    // packages of the same name in one program apart.
    root_ = std::wstring(temp) + L"kz-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(started) +
            L"-" + std::to_wstring(++counter) + L"-" + name;
    // A name ending in a backslash would otherwise give path() a doubled separator.
    if (!root_.empty() && root_.back() == L'\\')
        root_.pop_back();
    fs::remove_all(fs::path(root_));
    fs::create_directories(fs::path(root_));
    add_launcher();
}

temp_package::~temp_package()
{
    // Errors go into this code instead of being thrown, since an exception leaving a destructor
    // would end the program.
    std::error_code error;
    // Read-only files would stop the removal.
    for (auto it = fs::recursive_directory_iterator(fs::path(root_), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(fs::path(root_), error);
}

std::wstring temp_package::path(const std::wstring& relative) const
{
    return relative.empty() ? root_ : root_ + L"\\" + relative;
}

void temp_package::copy_in(const std::wstring& from, const std::wstring& relative)
{
    fs::path to(path(relative));
    fs::create_directories(to.parent_path());
    // FALSE lets the copy replace an existing file, which is how another launcher can take the
    // place of the one the constructor put in.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        throw std::runtime_error("copy into the package failed");
}

void temp_package::write(const std::wstring& relative, const std::string& bytes)
{
    fs::path to(path(relative));
    fs::create_directories(to.parent_path());
    // A file made read-only earlier is written all the same: under Wine it has
    // no write permission, which stops a user other than root.
    DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open is in the failed state too, so this one check covers both
    // opening and writing.
    if (!out)
        throw std::runtime_error("writing into the package failed");
}

void temp_package::make_folder(const std::wstring& relative)
{
    fs::create_directories(fs::path(path(relative)));
}

void temp_package::make_read_only(const std::wstring& relative)
{
    SetFileAttributesW(path(relative).c_str(), FILE_ATTRIBUTE_READONLY);
}

// The file stays open with only reading shared, so others can read it but not write, rename or
// delete it. The caller owns the handle and must close it; a failed open gives
// INVALID_HANDLE_VALUE, not null.
void* temp_package::hold(const std::wstring& relative)
{
    write(relative, "held");
    return CreateFileW(path(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// With 2 folders and 3 files this makes 000\000.bin to 001\002.bin, six files in all. CREATE_NEW
// refuses an existing file, so a second call on the same folder throws.
void temp_package::add_many_files(const std::wstring& relative, int folders, int files)
{
    make_folder(relative);
    wchar_t name[32];
    for (int folder = 0; folder < folders; ++folder) {
        swprintf(name, 32, L"\\%03d", folder);
        std::wstring folder_path = path(relative) + name;
        CreateDirectoryW(folder_path.c_str(), nullptr);
        for (int file = 0; file < files; ++file) {
            swprintf(name, 32, L"\\%03d.bin", file);
            HANDLE out = CreateFileW((folder_path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out == INVALID_HANDLE_VALUE)
                throw std::runtime_error("making many files failed");
            DWORD written = 0;
            WriteFile(out, name, sizeof name, &written, nullptr);
            CloseHandle(out);
        }
    }
}

static size_t count_files_in(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                      nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    size_t count = 0;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0)
            continue;
        // A link to a folder counts as one entry and is not entered: what it leads to lies
        // elsewhere, and a link back up the tree would make the recursion endless.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            count += count_files_in(folder + L"\\" + entry.cFileName);
        else
            ++count;
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return count;
}

size_t temp_package::count_files(const std::wstring& relative) const
{
    return count_files_in(path(relative));
}

bool temp_package::exists(const std::wstring& relative) const
{
    // True for folders as well as files.
    return GetFileAttributesW(path(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string temp_package::read(const std::wstring& relative) const
{
    std::ifstream in(fs::path(path(relative)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record is two lines of UTF-16 text, each ended by a line feed. The game may still be writing,
// so an incomplete pair is left out: "a\nb\nc\n" gives one record, {a, b}, until the line after c
// is complete.
std::vector<game_record> temp_package::game_records() const
{
    std::string bytes = read(L"game\\record.txt");
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<game_record> records;
    size_t at = 0;
    for (;;) {
        size_t first = text.find(L'\n', at);
        if (first == std::wstring::npos)
            break;
        size_t second = text.find(L'\n', first + 1);
        if (second == std::wstring::npos)
            break;
        records.push_back({text.substr(at, first - at), text.substr(first + 1, second - first - 1)});
        at = second + 1;
    }
    return records;
}

// Polls until there are at least count records or the time is up, and returns what is there either
// way, so the caller must check the size. The file is read at least once, even with a timeout of
// 0.
std::vector<game_record> temp_package::wait_for_game_records(size_t count, unsigned timeout_ms) const
{
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<game_record> records = game_records();
        if (records.size() >= count)
            note_wait("wait_for_game_records", GetTickCount() - start, timeout_ms);
        if (records.size() >= count || GetTickCount() - start > timeout_ms)
            return records;
        Sleep(20);
    }
}

// Finds out by trying, on a probe file, whether the system accepts a deletion with POSIX
// semantics.
bool posix_deletion_taken(temp_package& package)
{
    package.write(L"probe.txt", "probe");
    // Setting a file's disposition needs a handle opened with DELETE access.
    HANDLE probe = CreateFileW(package.path(L"probe.txt").c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    DWORD flags = 0x1 | 0x2;  // FILE_DISPOSITION_FLAG_DELETE | _POSIX_SEMANTICS
    bool taken = SetFileInformationByHandle(probe, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &flags, sizeof flags);
    CloseHandle(probe);
    // Removes the probe when the request was refused; when it was taken, the file went with the
    // close above and this call merely fails.
    DeleteFileW(package.path(L"probe.txt").c_str());
    return taken;
}
