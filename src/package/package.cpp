#include "package/package.h"

#include <sddl.h>

#include <cwchar>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/system_calls.h"
#include "common/system_library.h"
#include "package/package_lock_name.h"
#include "package/setup_removal.h"

// One setup at a time in the logon session.
static const wchar_t SETUP_LOCK_NAME[] = L"Local\\KestruneZorizuSetup";
// What every start may do with the package's lock and mark, whoever made
// them: wait for them and let go of them. Nothing more is asked for, so a
// lock made by another account, which grants just this, opens too.
constexpr DWORD LOCK_ACCESS = SYNCHRONIZE | MUTEX_MODIFY_STATE;
// The package's lock and mark are in the machine's namespace, where the
// default access list would admit their maker's account alone: this one lets
// every account that starts the package wait for them and let go of them,
// and none change them.
static const wchar_t PACKAGE_LOCK_ACCESS[] = L"D:(A;;0x00100001;;;WD)";

// How often a start that waits for another start's removal (it holds the
// package's lock) looks whether a setup took the lock meanwhile.
constexpr DWORD LOOK_AGAIN_MS = 20;
// The package folder's path, to name its lock when its identity cannot be
// read: the \\?\ form of the longest layout path.
constexpr DWORD FOLDER_PATH_UNITS = PATH_UNITS + 8;

// The package's state. Main thread; the cleanup thread's removal reads the
// folder and the lock under removal_or_let_go.
static struct {
    HANDLE folder = INVALID_HANDLE_VALUE;  // the package folder, to the process's end
    // The names of its lock and its setup mark, read anew at each take.
    wchar_t lock_name[PACKAGE_LOCK_NAME_UNITS];
    wchar_t mark_name[PACKAGE_LOCK_NAME_UNITS];
    HANDLE lock;        // the package's lock: open while this start holds it, else none
    HANDLE setup_lock;  // held by a setup
    HANDLE setup_mark;  // made by a setup
    // Held by a removal for its whole run and by the lock's let-go: the lock
    // is never let go of beneath a removal, and no removal starts once it is.
    SRWLOCK removal_or_let_go = SRWLOCK_INIT;
} g_package;

static void name_both(uint64_t volume_serial, const unsigned char file_id[FILE_ID_BYTES])
{
    package_lock_name(g_package.lock_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_LOCK, volume_serial, file_id);
    package_lock_name(g_package.mark_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_SETUP_MARK, volume_serial, file_id);
}

// The names from the folder's path, for a folder whose identity cannot be
// read: the path the system gives its handle (links and subst letters
// resolved), else the launcher's own, its case folded either way.
static void name_both_by_path()
{
    wchar_t path[FOLDER_PATH_UNITS];
    const DWORD units = g_package.folder != INVALID_HANDLE_VALUE
                            ? g_system_calls.read_final_path(g_package.folder, path, FOLDER_PATH_UNITS,
                                                             FILE_NAME_NORMALIZED)
                            : 0;
    if (units == 0 || units >= FOLDER_PATH_UNITS)
        wcscpy(path, g_root);
    CharUpperBuffW(path, static_cast<DWORD>(wcslen(path)));
    package_path_lock_name(g_package.lock_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_LOCK, path);
    package_path_lock_name(g_package.mark_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_SETUP_MARK, path);
}

// The names of the package's lock and setup mark, from the folder's
// identity: the folder itself, not a link to it, wherever it is reached from.
// The 128-bit file ID where the file system gives it (ReFS's 64-bit index is
// not unique); the 64-bit index where FileIdInfo is refused (older file
// systems and drivers); the folder's path where neither can be read: still
// this package's own, which no other package's setup holds.
// Read when the lock is taken: a start of an installed game never asks.
static void read_names()
{
    HANDLE folder = g_package.folder;
    FILE_ID_INFO id = {};
    BY_HANDLE_FILE_INFORMATION index = {};
    if (folder != INVALID_HANDLE_VALUE && g_system_calls.read_folder_identity(folder, FileIdInfo, &id, sizeof id)) {
        name_both(id.VolumeSerialNumber, id.FileId.Identifier);
    } else if (folder != INVALID_HANDLE_VALUE && g_system_calls.read_folder_index(folder, &index)) {
        unsigned char identifier[FILE_ID_BYTES] = {};  // the index in the low half, as FileIdInfo has it
        const uint64_t low = (static_cast<uint64_t>(index.nFileIndexHigh) << 32) | index.nFileIndexLow;
        for (int i = 0; i < 8; ++i)
            identifier[i] = static_cast<unsigned char>(low >> (8 * i));
        name_both(index.dwVolumeSerialNumber, identifier);
    } else {
        name_both_by_path();
    }
}

void open_package()
{
    wchar_t path[PATH_UNITS + 1];
    // "X:" alone would be the drive's current folder.
    format_text(path, PATH_UNITS + 1, L"%ls\\", g_root);
    // Every sharing, so nothing else is held up by it; it can be listed.
    g_package.folder = g_system_calls.open_package_folder(
        path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The package's lock or its mark, made with the access list that lets every
// account's start use it, or opened where it exists; null when the system
// makes neither (the last error says why).
static HANDLE package_mutex(package_name_kind kind)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!convert_string_to_security_descriptor(PACKAGE_LOCK_ACCESS, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    HANDLE made = g_system_calls.create_mutex(
        &security, kind == PACKAGE_LOCK ? g_package.lock_name : g_package.mark_name, 0, LOCK_ACCESS);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return made;
}

// True once held, within ms; an owner that ended without letting go counts
// as no one.
static bool take(HANDLE mutex, DWORD ms)
{
    const DWORD wait = g_system_calls.wait_for_lock(mutex, ms);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// True while a setup of the package runs: its mark exists. The mark is made
// only by a setup and goes with the last of its handles.
static bool setup_runs()
{
    HANDLE found = OpenMutexW(SYNCHRONIZE, FALSE, g_package.mark_name);
    if (!found)
        return false;
    CloseHandle(found);
    return true;
}

package_answer take_package(DWORD wait_ms)
{
    // The wait is on the lock itself, in slices between which it looks
    // whether a setup took it (its mark): nothing of the package is read
    // meanwhile, so nothing here holds up the removal waited for.
    read_names();
    HANDLE lock = package_mutex(PACKAGE_LOCK);
    if (!lock)
        return PACKAGE_NO_LOCK;
    package_answer answer = PACKAGE_HELD;
    const DWORD waiting_since = GetTickCount();
    while (answer == PACKAGE_HELD && !take(lock, wait_ms ? LOOK_AGAIN_MS : 0)) {
        if (setup_runs())
            answer = PACKAGE_SETUP_RUNS;
        else if (GetTickCount() - waiting_since >= wait_ms)
            answer = PACKAGE_STILL_REMOVING;
    }
    if (answer != PACKAGE_HELD) {
        CloseHandle(lock);
        return answer;
    }
    AcquireSRWLockExclusive(&g_package.removal_or_let_go);
    g_package.lock = lock;
    ReleaseSRWLockExclusive(&g_package.removal_or_let_go);
    return PACKAGE_HELD;
}

package_answer claim_setup()
{
    HANDLE setup_lock = g_system_calls.create_mutex(nullptr, SETUP_LOCK_NAME, 0, LOCK_ACCESS);
    if (!setup_lock || !take(setup_lock, 0)) {
        if (setup_lock)
            CloseHandle(setup_lock);
        let_go_of_package();
        return setup_lock ? PACKAGE_SETUP_RUNS : PACKAGE_NO_SETUP_LOCK;
    }
    g_package.setup_lock = setup_lock;
    g_package.setup_mark = package_mutex(PACKAGE_SETUP_MARK);
    if (!g_package.setup_mark) {
        // Without its mark the setup would look like a removal to every
        // other start of the package: they would wait for it, then say so.
        let_go_of_package();
        return PACKAGE_NO_LOCK;
    }
    return PACKAGE_HELD;
}

void let_go_of_package()
{
    // The mark goes first: while the package's lock is still held, a start
    // that finds no mark waits for the lock; one that finds the mark after the
    // lock is let go of would be told that a setup runs that has ended.
    if (g_package.setup_mark)
        CloseHandle(g_package.setup_mark);
    g_package.setup_mark = nullptr;
    AcquireSRWLockExclusive(&g_package.removal_or_let_go);
    if (g_package.lock) {
        g_system_calls.release_mutex(g_package.lock);
        CloseHandle(g_package.lock);
    }
    g_package.lock = nullptr;
    ReleaseSRWLockExclusive(&g_package.removal_or_let_go);
    if (g_package.setup_lock) {
        g_system_calls.release_mutex(g_package.setup_lock);
        CloseHandle(g_package.setup_lock);
    }
    g_package.setup_lock = nullptr;
}

void move_setup_out()
{
    AcquireSRWLockExclusive(&g_package.removal_or_let_go);
    if (g_package.lock)
        move_setup_out_of(g_package.folder);
    ReleaseSRWLockExclusive(&g_package.removal_or_let_go);
}

void remove_remains()
{
    if (!folder_exists(g_removing))
        return;
    // Held by a setup or by another start's removal, the lock is not waited
    // for: the remains are theirs or a later start's.
    const bool taken_here = !g_package.lock;
    if (taken_here && take_package(0) != PACKAGE_HELD)
        return;
    AcquireSRWLockExclusive(&g_package.removal_or_let_go);
    remove_remains_in(g_package.folder);
    ReleaseSRWLockExclusive(&g_package.removal_or_let_go);
    if (taken_here)
        let_go_of_package();
}

void delete_setup()
{
    AcquireSRWLockExclusive(&g_package.removal_or_let_go);
    if (g_package.lock) {
        move_setup_out_of(g_package.folder);
        remove_remains_in(g_package.folder);
    }
    ReleaseSRWLockExclusive(&g_package.removal_or_let_go);
}
