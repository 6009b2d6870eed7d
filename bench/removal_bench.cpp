// Times the launcher's removal of a setup folder of 5,000 files (50 folders of
// 100) against a plain walk that deletes each entry with DeleteFileW and
// RemoveDirectoryW and checks nothing, alternating, in one package. Prints the
// best of each and their ratio.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/install_layout.h"
#include "package/package.h"
#include "support/package.h"
#include "support/package_open.h"

constexpr int FOLDERS = 50;
constexpr int FILES = 100;

// Works depth first, because RemoveDirectoryW removes only an empty folder. Failed deletions are
// not reported here: main finds them by checking whether setup still exists.
static void plain_walk(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            // Following "." would recurse without end and ".." would climb out of the folder being
            // deleted. The continue still runs FindNextFileW in the loop's condition.
            if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0)
                continue;
            std::wstring inside = folder + L"\\" + entry.cFileName;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                plain_walk(inside);
            else
                DeleteFileW(inside.c_str());
        } while (FindNextFileW(listing, &entry));
        // The search handle is closed before the folder itself is removed, since an open one can
        // keep the folder from going away.
        FindClose(listing);
    }
    RemoveDirectoryW(folder.c_str());
}

static double milliseconds_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER frequency, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Each removal consumes the folder, so main calls this before both timed parts of a run, outside
// the clock.
static void lay_out(temp_package& package)
{
    package.add_python();
    package.add_script();
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.add_many_files(L"setup\\runtime", FOLDERS, FILES);
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    temp_package package(L"removal bench");
    std::wstring launcher = package.launcher();
    // The path handed over is that of the package's launcher, not of this program, and its length
    // leaves out the terminating null.
    if (!build_layout(launcher.c_str(), static_cast<DWORD>(launcher.size())))
        return 1;
    // Larger than any real time in milliseconds, so the first run sets both.
    double plain = 1e300, launcher_removal = 1e300;
    LARGE_INTEGER start;
    for (int i = 0; i < runs; ++i) {
        lay_out(package);
        QueryPerformanceCounter(&start);
        plain_walk(package.path(L"setup"));
        plain = std::min(plain, milliseconds_since(start));
        if (package.exists(L"setup")) {
            fprintf(stderr, "the plain walk left files\n");
            return 1;
        }
        lay_out(package);
        QueryPerformanceCounter(&start);
        // Opening, taking and letting go of the package are inside the timed span, so the
        // launcher's figure holds more than the deletion alone. delete_setup runs only once
        // take_package has returned PACKAGE_HELD.
        open_package_anew();
        if (take_package(REMOVAL_WAIT_MS) != PACKAGE_HELD)
            return 1;
        delete_setup();
        let_go_of_package();
        launcher_removal = std::min(launcher_removal, milliseconds_since(start));
        // Checks setup.removing too, so that a removal which left its remains under that name does
        // not count as done.
        if (package.exists(L"setup") || package.exists(L"setup.removing")) {
            fprintf(stderr, "the launcher's removal left files\n");
            return 1;
        }
    }
    // The 3 and 4 stand for what lay_out adds beside the many files: 50 * 100 + 3 prints 5003
    // files, 50 + 4 prints 54 folders. Adjust them when lay_out changes.
    printf("removing a setup folder of %d files in %d folders, best of %d, under Wine\n", FOLDERS * FILES + 3,
           FOLDERS + 4, runs);
    printf("  plain walk (DeleteFileW, RemoveDirectoryW): %.0f ms\n", plain);
    printf("  the launcher's removal (delete_setup):       %.0f ms\n", launcher_removal);
    // Above 1 the launcher is slower: 300 ms against 200 ms prints 1.50.
    printf("  ratio launcher / plain:                      %.2f\n", launcher_removal / plain);
    return 0;
}
