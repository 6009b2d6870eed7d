#include "package/package.h"

#include <sddl.h>

#include <cwchar>

#include "common/bounded_format.h"
#include "common/install_layout.h"
#include "common/system_calls.h"
#include "common/system_library.h"
#include "package/package_lock_name.h"
#include "package/setup_removal.h"
#include "startup/game_launch.h"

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

// How long a start waits for another start's removal (it holds the package's
// lock), and how often it looks meanwhile whether a setup took the lock.
constexpr DWORD REMOVAL_WAIT_MS = 60000;
constexpr DWORD LOOK_AGAIN_MS = 20;
// The package folder's path, to name its lock when its identity cannot be
// read: the \\?\ form of the longest layout path.
constexpr DWORD FOLDER_PATH_UNITS = PATH_UNITS + 8;

static HANDLE folder = INVALID_HANDLE_VALUE;  // the package folder, to the process's end
// The names of its lock and its setup mark; none until read.
static wchar_t lock_name[PACKAGE_LOCK_NAME_UNITS];
static wchar_t mark_name[PACKAGE_LOCK_NAME_UNITS];
static HANDLE lock;     // the package's lock, opened on first need; kept open
static HANDLE session;  // the setup lock, held by a setup
static HANDLE mark;     // the setup mark, made by a setup
// Whether this start holds the package's lock, written under guard: a
// removal on the cleanup thread holds guard for its whole run, so the lock is
// never let go of beneath it, and it never starts once the lock is let go of.
static bool held;
static SRWLOCK guard = SRWLOCK_INIT;

static void name_both(uint64_t volume_serial, const unsigned char file_id[FILE_ID_BYTES])
{
    package_lock_name(lock_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_LOCK, volume_serial, file_id);
    package_lock_name(mark_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_SETUP_MARK, volume_serial, file_id);
}

// The names from the folder's path, for a folder whose identity cannot be
// read: the path the system gives its handle (links and subst letters
// resolved), else the launcher's own, its case folded either way.
static void name_both_by_path()
{
    static wchar_t path[FOLDER_PATH_UNITS];
    const DWORD units = folder != INVALID_HANDLE_VALUE
                            ? g_system_calls.read_final_path(folder, path, FOLDER_PATH_UNITS, FILE_NAME_NORMALIZED)
                            : 0;
    if (units == 0 || units >= FOLDER_PATH_UNITS)
        wcscpy(path, g_root);
    CharUpperBuffW(path, static_cast<DWORD>(wcslen(path)));
    package_path_lock_name(lock_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_LOCK, path);
    package_path_lock_name(mark_name, PACKAGE_LOCK_NAME_UNITS, PACKAGE_SETUP_MARK, path);
}

// The names of the package's lock and setup mark, from the folder's
// identity: the folder itself, not a link to it, wherever it is reached from.
// The 128-bit file ID where the file system gives it (ReFS's 64-bit index is
// not unique); the 64-bit index where FileIdInfo is refused (older file
// systems and drivers); the folder's path where neither can be read: still
// this package's own, which no other package's setup holds.
// Read on first need: a start of an installed game never asks.
static void read_names()
{
    if (lock_name[0])
        return;
    FILE_ID_INFO id = {};
    BY_HANDLE_FILE_INFORMATION index = {};
    if (folder != INVALID_HANDLE_VALUE &&
        g_system_calls.read_folder_identity(folder, FileIdInfo, &id, sizeof id)) {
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
    // Opened anew, the lock follows the folder.
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (lock)
        CloseHandle(lock);
    lock = nullptr;
    wchar_t path[PATH_UNITS + 1];
    // "X:" alone would be the drive's current folder.
    format_text(path, PATH_UNITS + 1, L"%ls\\", g_root);
    // Every sharing, so nothing else is held up by it; it can be listed.
    folder = g_system_calls.open_package_folder(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    lock_name[0] = L'\0';
}

// The package's lock or its mark, made with the access list that lets every
// account's start use it, or opened where it exists; null when the system
// makes neither (the last error says why).
static HANDLE package_mutex(package_name_kind kind)
{
    read_names();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!convert_string_to_security_descriptor(PACKAGE_LOCK_ACCESS, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    HANDLE made = g_system_calls.create_mutex(&security, kind == PACKAGE_LOCK ? lock_name : mark_name, 0,
                                              LOCK_ACCESS);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return made;
}

// True once held, within ms; an owner that ended without letting go counts
// as no one.
static bool take(HANDLE mutex, DWORD ms)
{
    const DWORD wait = WaitForSingleObject(mutex, ms);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// True while a setup of the package runs: its mark exists. The mark is made
// only by a setup and goes with the last of its handles.
static bool setup_runs()
{
    read_names();
    HANDLE found = OpenMutexW(SYNCHRONIZE, FALSE, mark_name);
    if (!found)
        return false;
    CloseHandle(found);
    return true;
}

static void set_held(bool now)
{
    AcquireSRWLockExclusive(&guard);
    held = now;
    ReleaseSRWLockExclusive(&guard);
}

// Takes the package's lock, the one place that does: waiting up to wait_ms
// for another start's removal, never for a setup. The wait is on the lock
// itself, in slices between which it looks whether a setup took it (its
// mark): nothing of the package is read meanwhile, so nothing here holds up
// the removal waited for.
static package_answer take_lock(DWORD wait_ms)
{
    if (!lock)
        lock = package_mutex(PACKAGE_LOCK);
    if (!lock)
        return PACKAGE_NO_LOCK;
    const DWORD waiting_since = GetTickCount();
    while (!take(lock, wait_ms ? LOOK_AGAIN_MS : 0)) {
        if (setup_runs())
            return PACKAGE_SETUP_RUNS;
        if (GetTickCount() - waiting_since >= wait_ms)
            return PACKAGE_STILL_REMOVING;
    }
    set_held(true);
    return PACKAGE_HELD;
}

package_answer take_package()
{
    return take_lock(REMOVAL_WAIT_MS);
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
    session = setup_lock;
    mark = package_mutex(PACKAGE_SETUP_MARK);
    if (!mark) {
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
    if (mark)
        CloseHandle(mark);
    mark = nullptr;
    AcquireSRWLockExclusive(&guard);
    if (held)
        g_system_calls.release_mutex(lock);
    held = false;
    ReleaseSRWLockExclusive(&guard);
    if (session) {
        g_system_calls.release_mutex(session);
        CloseHandle(session);
    }
    session = nullptr;
}

void move_setup_out()
{
    AcquireSRWLockExclusive(&guard);
    if (held)
        move_setup_out_of(folder);
    ReleaseSRWLockExclusive(&guard);
}

static bool remains_there()
{
    const DWORD attributes = GetFileAttributesW(g_removing);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void finish_what_is_left(HANDLE game)
{
    if (!remains_there())
        return;
    AcquireSRWLockExclusive(&guard);
    const bool holding = held;
    if (holding)
        remove_remains_in(folder);
    ReleaseSRWLockExclusive(&guard);
    if (holding)
        return;
    // The removal's disk work would compete with the game's loading.
    if (game)
        wait_for_game_start(game);
    if (take_lock(0) != PACKAGE_HELD)
        return;
    finish_what_is_left(nullptr);
    let_go_of_package();
}

void delete_setup()
{
    AcquireSRWLockExclusive(&guard);
    if (held) {
        move_setup_out_of(folder);
        remove_remains_in(folder);
    }
    ReleaseSRWLockExclusive(&guard);
}
