// The real launcher through a setup that floods it with 1,000,000 progress
// lines as fast as the child can write them: how long the flood takes, how far
// the window lags behind the child's last line, and the launcher's peak
// working set. Prints the figures.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "support/driver.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

constexpr unsigned LINES = 1000000;
constexpr unsigned WAIT_MS = 300000;

static double now_ms()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

int main()
{
    temp_package package(L"setup bench");
    lay_out_setup(package, "flood " + std::to_string(LINES) + "\ntouch flooded.txt\nwaitfor go.txt\nexit 3\n");
    add_disc_data(package);
    const std::wstring last_status = L"line " + std::to_wstring(LINES);

    const double start = now_ms();
    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, WAIT_MS);
    if (!window) {
        fprintf(stderr, "no setup window\n");
        return 1;
    }
    // Polled together: the child's end of writing and the window showing its last line.
    double flooded = 0, shown = 0;
    while ((!flooded || !shown) && now_ms() - start < WAIT_MS) {
        if (!flooded && package.exists(L"flooded.txt"))
            flooded = now_ms();
        if (!shown && read_setup_window(window).status == last_status)
            shown = now_ms();
        Sleep(2);
    }
    if (!flooded || !shown) {
        fprintf(stderr, "the flood did not come through\n");
        return 1;
    }
    PROCESS_MEMORY_COUNTERS memory = {};
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, launcher.id());
    bool have_memory = process && GetProcessMemoryInfo(process, &memory, sizeof memory);

    package.write(L"go.txt", "");
    HWND notice = wait_for_dialog(launcher.id(), WAIT_MS);
    if (notice)
        press(notice, IDOK);
    launcher.wait(WAIT_MS);
    if (process)
        CloseHandle(process);

    printf("setup flood of %u progress lines through the real launcher, under Wine\n", LINES);
    printf("  flood written by the child:         %.0f ms after the launcher's start\n", flooded - start);
    printf("  last line shown by the window:      %.0f ms after the launcher's start\n", shown - start);
    printf("  window lag behind the child's end:  %.0f ms\n", shown > flooded ? shown - flooded : 0.0);
    if (have_memory)
        printf("  launcher's peak working set:        %.1f MB\n", memory.PeakWorkingSetSize / 1048576.0);
    return 0;
}
