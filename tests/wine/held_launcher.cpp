// The launcher's own code (src/launcher/main.cpp, included with its entry
// renamed launcher_main) with one point of its way held, so that a test can act, or
// look, while the launcher is provably there. KZ_HOLD names the point:
//   PREFIX|rename        after the setup folder's rename to setup.removing
//   PREFIX|deletion|N    after the N-th deletion mark the system took
//   PREFIX|lock          the package's lock: PREFIX.at once a slice of its
//                        wait ended without it
// At rename and deletion it sets the event PREFIX.at, then waits for
// PREFIX.go (or the test's end: it is killed there, as a power cut would).
// At the lock it sets PREFIX.wrong when it goes on (takes the lock, or
// starts the game) while the test sets PREFIX.held, or lets go of a lock it
// never had. Without KZ_HOLD it is the launcher as built.
#define wWinMain launcher_main
#include "launcher/main.cpp"
#undef wWinMain

#include <stdlib.h>
#include <wchar.h>

#include "common/system_calls.h"
#include "support/disposition_forms.h"
#include "support/replaced_call.h"

namespace {

// The longest a held launcher waits for its go: a test that forgot it, or
// died, ends no later.
constexpr DWORD GO_WAIT_MS = 120000;
// FileRenameInformation.
constexpr ULONG RENAME_INFORMATION = 10;

HANDLE at_event, go_event, held_event, wrong_event;
LONG deletions_left = 0;

HANDLE open_event(const wchar_t* prefix, const wchar_t* suffix)
{
    wchar_t name[256];
    _snwprintf(name, 256, L"%ls.%ls", prefix, suffix);
    name[255] = L'\0';
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

void hold_here()
{
    SetEvent(at_event);
    WaitForSingleObject(go_event, GO_WAIT_MS);
}

bool test_holds_the_lock()
{
    return held_event && WaitForSingleObject(held_event, 0) == WAIT_OBJECT_0;
}

LONG NTAPI held_rename(HANDLE file, nt_io_status* io, void* information, ULONG length, ULONG kind)
{
    const LONG status = standard_call_of(g_system_calls.set_information_file)(file, io, information, length, kind);
    if (status >= 0 && kind == RENAME_INFORMATION)
        hold_here();
    return status;
}

bool is_deletion_mark(FILE_INFO_BY_HANDLE_CLASS kind, const void* information)
{
    if (kind == FileDispositionInfo)
        return static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile;
    if (kind == POSIX_DISPOSITION_INFO)
        return (*static_cast<const DWORD*>(information) & 0x1) != 0;
    return false;
}

BOOL WINAPI held_deletion(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)
{
    const BOOL taken = standard_call_of(g_system_calls.set_file_information)(file, kind, information, size);
    if (taken && is_deletion_mark(kind, information) && InterlockedDecrement(&deletions_left) == 0) {
        const DWORD error = GetLastError();
        hold_here();
        SetLastError(error);
    }
    return taken;
}

// A slice of the wait that ended without the lock shows the launcher waiting
// for it: refused while it is held, it asks again, and goes on no sooner.
DWORD WINAPI watched_lock_wait(HANDLE lock, DWORD ms)
{
    const DWORD wait = standard_call_of(g_system_calls.wait_for_lock)(lock, ms);
    if ((wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) && test_holds_the_lock())
        SetEvent(wrong_event);
    else if (wait == WAIT_TIMEOUT && ms != 0)
        SetEvent(at_event);
    return wait;
}

// Letting go of a lock it does not own: it went on without it, at whatever
// time, and believed it held it.
BOOL WINAPI watched_let_go(HANDLE lock)
{
    const BOOL released = ReleaseMutex(lock);
    if (!released && GetLastError() == ERROR_NOT_OWNER)
        SetEvent(wrong_event);
    return released;
}

BOOL WINAPI watched_start(LPCWSTR exe, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                          LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                          LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    if (test_holds_the_lock())
        SetEvent(wrong_event);
    return CreateProcessW(exe, line, process_security, thread_security, inherit, flags, environment, folder,
                          startup, info);
}

// Sets the hold KZ_HOLD names; false when it names none this knows.
bool set_hold()
{
    // "PREFIX|POINT[|N]": the events' names begin with PREFIX.
    wchar_t prefix[256];
    const DWORD length = GetEnvironmentVariableW(L"KZ_HOLD", prefix, 256);
    if (length == 0)
        return true;  // no hold asked for
    if (length >= 256)
        return false;
    wchar_t* point = wcschr(prefix, L'|');
    if (!point)
        return false;
    *point++ = L'\0';
    wchar_t* count = wcschr(point, L'|');
    if (count)
        *count++ = L'\0';
    at_event = open_event(prefix, L"at");
    go_event = open_event(prefix, L"go");
    held_event = open_event(prefix, L"held");
    wrong_event = open_event(prefix, L"wrong");
    if (!at_event || !go_event || !held_event || !wrong_event)
        return false;
    if (wcscmp(point, L"rename") == 0) {
        replace_call(g_system_calls.set_information_file, held_rename);
        return true;
    }
    if (wcscmp(point, L"deletion") == 0 && count && _wtoi(count) > 0) {
        deletions_left = _wtoi(count);
        replace_call(g_system_calls.set_file_information, held_deletion);
        return true;
    }
    if (wcscmp(point, L"lock") == 0) {
        replace_call(g_system_calls.wait_for_lock, watched_lock_wait);
        replace_call(g_system_calls.create_process, watched_start);
        replace_call(g_system_calls.release_mutex, watched_let_go);
        return true;
    }
    return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR arguments, int show)
{
    // A hold it cannot set would let a test look at a launcher that is not
    // where the test believes it is.
    if (!set_hold())
        return 90;
    return launcher_main(instance, previous, arguments, show);
}
