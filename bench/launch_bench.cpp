// Times the launch path: the launcher starting an installed game, against a
// program that only starts the same game, in alternating runs. Prints the
// median wall time of each (process start to process end) and their ratio,
// and, for reference, the baseline with the launcher's one user32 call added.
// Then, with the remains of an interrupted removal beside the game: how long
// until the game has started, and until the launcher has ended; and beside a
// leftover setup folder of 5,000 and of 50,000 files against a plain start.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/package.h"

// One run: start program, wait for its end and for the game's record.
static double run_once(temp_package& package, const std::wstring& program, size_t records_before)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    child_process run(program, quoted_command(program, L""), package.root());
    std::optional<DWORD> code = run.wait(30000);
    QueryPerformanceCounter(&end);
    if (code != std::optional<DWORD>(0)) {
        fprintf(stderr, "run failed\n");
        exit(1);
    }
    // Let the game finish before the next run, so runs do not overlap.
    if (package.wait_for_game_records(records_before + 1, 30000).size() != records_before + 1) {
        fprintf(stderr, "the game did not start\n");
        exit(1);
    }
    return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static double ms_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// setup.removing of 5,000 files (50 folders of 100) beside an installed game.
static void remains_figures(int runs)
{
    std::vector<double> game_ms, end_ms;
    for (int i = 0; i < runs; ++i) {
        temp_package package(L"remains bench");
        package.add_game();
        package.add_many_files(L"setup.removing", 50, 100);
        const std::wstring record = package.path(L"game\\record.txt");
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        child_process run(package.launcher(), quoted_command(package.launcher(), L""), package.root());
        double game = -1, end = -1;
        while ((game < 0 || end < 0) && ms_since(start) < 300000) {
            if (game < 0 && GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES)
                game = ms_since(start);
            if (end < 0 && run.wait(0))
                end = ms_since(start);
            Sleep(1);
        }
        if (game < 0 || end < 0 || run.wait(0) != std::optional<DWORD>(0) || package.exists(L"setup.removing")) {
            fprintf(stderr, "the run with the remains failed\n");
            exit(1);
        }
        game_ms.push_back(game);
        end_ms.push_back(end);
    }
    printf("with setup.removing of 5,000 files, %d runs\n", runs);
    printf("  the game has started after:        median %.1f ms\n", median(game_ms));
    printf("  the launcher has ended after:      median %.1f ms\n", median(end_ms));
}

// Time from the launcher's start to the game's start (its record), in a
// package of its own: a plain one (the installed game only) or one with a
// leftover setup folder of that many files beside the game. Waits for the
// launcher's end too (the leftover's removal goes on after the game), so that
// runs do not overlap.
static double game_start_ms(int leftover_files)
{
    temp_package package(L"leftover bench");
    package.add_game();
    package.set_installed_version("1.2.0\r\n");
    if (leftover_files) {
        package.copy_in(standin_python_exe(), L"setup\\python\\python.exe");
        package.write(L"setup\\tools\\setup.py", "");
        package.write(L"setup\\runtime\\src\\game_info.h", "#define GAME_PORT_VERSION \"1.2.0\"\n");
        package.add_many_files(L"setup\\runtime\\many", leftover_files / 500, 500);
    }
    const std::wstring record = package.path(L"game\\record.txt");
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    child_process run(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    double game = -1;
    while (game < 0 && ms_since(start) < 60000) {
        if (GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES)
            game = ms_since(start);
        else
            Sleep(1);
    }
    if (game < 0 || run.wait(300000) != std::optional<DWORD>(0) || package.exists(L"setup") ||
        package.exists(L"setup.removing")) {
        fprintf(stderr, "the run with %d leftover files failed\n", leftover_files);
        exit(1);
    }
    return game;
}

// Alternating pairs: a start beside the leftover, a plain start; medians.
static void leftover_figures(int files, int pairs)
{
    std::vector<double> leftover_ms, plain_ms;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2) {
            plain_ms.push_back(game_start_ms(0));
            leftover_ms.push_back(game_start_ms(files));
        } else {
            leftover_ms.push_back(game_start_ms(files));
            plain_ms.push_back(game_start_ms(0));
        }
    }
    double l = median(leftover_ms), p = median(plain_ms);
    printf("a leftover setup folder of %d files, %d alternating pairs\n", files, pairs);
    printf("  the game has started after:        median %.1f ms\n", l);
    printf("  plain start, the game after:       median %.1f ms\n", p);
    printf("  ratio leftover / plain:            %.2f\n", l / p);
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 40;
    int pairs = argc > 2 ? atoi(argv[2]) : 5;
    temp_package package(L"launch bench");
    package.add_game();
    // A complete setup beside the game would change the way; this is the plain launch.
    package.copy_in(windows_path(KZ_SPAWN_GAME_EXE), L"spawn_game.exe");
    package.copy_in(windows_path(KZ_SPAWN_GAME_FOREGROUND_EXE), L"spawn_game_foreground.exe");
    const std::wstring programs[] = {package.launcher(), package.path(L"spawn_game.exe"),
                                     package.path(L"spawn_game_foreground.exe")};
    const int count = 3;

    std::vector<double> ms[count];
    size_t records = 0;
    for (const std::wstring& program : programs)
        run_once(package, program, records++);  // warm-up, not counted
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < count; ++k) {
            int which = (i + k) % count;  // rotate the order from run to run
            ms[which].push_back(run_once(package, programs[which], records++));
        }
    double l = median(ms[0]), s = median(ms[1]), f = median(ms[2]);
    printf("launch path, %d alternating runs each, under Wine\n", runs);
    printf("  launcher starting the game:        median %.1f ms\n", l);
    printf("  bare CreateProcess baseline:       median %.1f ms\n", s);
    printf("  ratio launcher / baseline:         %.2f\n", l / s);
    printf("  floor: baseline + AllowSetForegroundWindow (loads user32): median %.1f ms\n", f);
    printf("  ratio launcher / floor:            %.2f\n", l / f);
    remains_figures(5);
    leftover_figures(5000, pairs);
    leftover_figures(50000, pairs);
    return 0;
}
