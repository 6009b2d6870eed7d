// Keeps Wine's desktop up for a whole test session. Wine closes the desktop a
// second after the last program using it ends, and the next program that
// needs one starts it again, handing the desktop process that program's
// standard error: a test program whose tests are over would then hold its
// test runner's pipe open for as long as other tests keep the desktop busy.
// Started with its output going nowhere, this program makes the desktop
// process itself, writes the file it is given once the desktop is up, and
// then waits to be ended with the session.
#include <windows.h>

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    if (__argc != 2)
        return 2;
    wchar_t** argv = __wargv;
    if (!GetDesktopWindow())
        return 1;
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
