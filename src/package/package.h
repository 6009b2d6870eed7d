// The package: its folder, opened once, its lock, and the removal of its
// setup folder, with one owner. The lock is taken and let go of here alone,
// and nothing of the setup folder is removed without it. Main thread, except
// where a function says otherwise.
//
// The locks are named mutexes:
//  - the setup lock, one for the logon session: one setup at a time;
//  - the package's lock, one per package folder on the machine, named by the
//    folder's identity: whoever holds it changes the setup folder (runs a
//    setup of it, sets it aside, removes it or what a removal left), so a
//    start never removes a setup folder under a setup of the same package,
//    even from another logon session, and starts of other packages never
//    wait for it;
//  - the package's setup mark, which exists while a setup holds the package's
//    lock: it tells a start that waits for the lock a setup from a removal.
#pragma once

#include <windows.h>

// What a claim on the package came to.
enum package_answer {
    PACKAGE_HELD,            // this start holds the package's lock
    PACKAGE_SETUP_RUNS,      // a setup of this package runs; for a setup, any setup of the session
    PACKAGE_STILL_REMOVING,  // another start's removal held the lock past the wait
    PACKAGE_NO_LOCK,         // the system would not make the package's lock or its setup mark
    PACKAGE_NO_SETUP_LOCK,   // the system would not make the setup lock
};

// How long a start waits for another start's removal.
constexpr DWORD REMOVAL_WAIT_MS = 60000;

// Opens the package folder (g_root) for the rest of the process: its identity
// names the lock, and the removal lists it. Once, at the start, after
// build_layout.
void open_package();

// Takes the package's lock. Held by another start's removal, it is waited
// for, up to wait_ms; held by a setup of the package, it is not.
package_answer take_package(DWORD wait_ms);

// For a setup, with the package's lock held: takes the setup lock too and
// makes the package's setup mark. On a no, lets go of the package first.
package_answer claim_setup();

// Lets go of what this start holds, once a removal running under it (the
// cleanup thread's) has ended: the setup mark first, then the locks.
void let_go_of_package();

// With the package's lock held: gets the setup folder out of the way, as
// setup.removing or removed where it is; what is set aside waits for
// remove_remains.
void move_setup_out();

// Removes setup.removing, left by this start or an interrupted one, if it is
// there: with the package's lock held, at once; otherwise under the lock if
// nobody holds it now (held by a setup or by another start's removal, the
// remains are theirs or a later start's). It never waits for the lock.
void remove_remains();

// The removal after a setup: the setup folder out of the way and the remains
// removed, under the lock that the setup holds; nothing once it is let go of.
// The cleanup thread, or the main thread when that thread cannot start.
void delete_setup();
