// Package folders for end-to-end tests: a fresh folder per test with the
// launcher on top and whatever the test lays out beside it. Removed at the end.
#pragma once

#include <string>
#include <vector>

// A Linux path as Wine shows it, on drive Z:.
std::wstring windows_path(const char* unix_path);

// Paths of the built programs (Windows form). The launcher's is the one
// built here unless KZ_LAUNCHER_UNDER_TEST gives the Linux path of another.
std::wstring launcher_exe();
std::wstring standin_game_exe();
std::wstring standin_python_exe();

// One game start as the stand-in game recorded it.
struct game_record {
    std::wstring command_line;
    std::wstring folder;
};

class temp_package {
public:
    // name becomes part of the folder name; it may hold spaces and any Unicode.
    explicit temp_package(const std::wstring& name = L"package");
    ~temp_package();
    temp_package(const temp_package&) = delete;
    temp_package& operator=(const temp_package&) = delete;

    const std::wstring& root() const { return root_; }
    std::wstring path(const std::wstring& relative) const;  // root\relative
    std::wstring launcher() const { return path(L"Kestrune Zorizu.exe"); }

    void copy_in(const std::wstring& from, const std::wstring& relative);
    void write(const std::wstring& relative, const std::string& bytes);
    void make_folder(const std::wstring& relative);
    void make_read_only(const std::wstring& relative);
    // folders folders of files small files each, in relative\NNN\NNN.bin.
    void add_many_files(const std::wstring& relative, int folders, int files);
    bool exists(const std::wstring& relative) const;
    // Files (not folders) in the folder at relative and below; 0 when it is missing.
    size_t count_files(const std::wstring& relative) const;
    std::string read(const std::wstring& relative) const;
    // Writes the file at relative and opens it as another program holds it,
    // sharing reading alone; the caller closes it. INVALID_HANDLE_VALUE when
    // it cannot be.
    void* hold(const std::wstring& relative);

    // The usual pieces: launcher on top, stand-in game as game\Kestrune Zorizu.exe,
    // stand-in interpreter as setup\python\python.exe, a scenario as setup.py,
    // the two version files.
    void add_launcher() { copy_in(launcher_exe(), L"Kestrune Zorizu.exe"); }
    void add_game() { copy_in(standin_game_exe(), L"game\\Kestrune Zorizu.exe"); }
    void add_python() { copy_in(standin_python_exe(), L"setup\\python\\python.exe"); }
    void add_script(const std::string& scenario = "") { write(L"setup\\tools\\setup.py", scenario); }
    void set_installed_version(const std::string& bytes) { write(L"game\\port_version.txt", bytes); }
    void set_setup_version(const std::string& header) { write(L"setup\\runtime\\src\\game_info.h", header); }

    // Game starts recorded so far (game\record.txt).
    std::vector<game_record> game_records() const;
    // Waits up to timeout_ms for at least count records; returns what there is.
    std::vector<game_record> wait_for_game_records(size_t count, unsigned timeout_ms) const;

private:
    std::wstring root_;
};

// Whether the system takes POSIX deletion, asked on a file of the test's own
// in package (made and removed there).
bool posix_deletion_taken(temp_package& package);
