// The setup's locks, named mutexes. Main thread.
//  - The setup lock, one for the logon session: only one setup runs at a time.
//  - A package's lock, one per package folder: whoever holds it runs a setup
//    of that package or changes its setup folder (removes it, or sets it
//    aside), so a start never removes a setup folder under a setup of the
//    same package. Setups and starts of other packages never block each
//    other on it.
//  - A package's setup mark, which exists while a setup of that package
//    runs: it tells a setup that holds the package's lock from a removal
//    that holds it.
// The package's folder is the handle that open_package_folder gave.
#pragma once

#include <windows.h>

// The setup lock if no one else holds it; null otherwise. An owner that ended
// without letting go counts as no one.
HANDLE try_setup_lock();

// The package's lock, made or opened but not taken; null when it cannot be.
// A folder whose identity cannot be read falls back to the setup lock: a
// removal must never run under a setup that a wrong name would not see.
HANDLE open_package_lock(HANDLE package);

// Takes a lock that open_package_lock gave, waiting at most ms; true once
// held (an owner that ended without letting go counts as no one).
bool take_lock(HANDLE lock, DWORD ms);

// The package's lock taken without waiting; null when someone else holds it.
HANDLE try_package_lock(HANDLE package);

// The package's setup mark, made by its setup for the whole run; closed
// with CloseHandle.
HANDLE mark_package_setup(HANDLE package);

// True while a setup of the package runs (its mark exists).
bool package_setup_runs(HANDLE package);

// Lets go of a lock that one of the above gave, and closes it.
void release_setup_lock(HANDLE lock);

// Tells the player that a setup runs already; the exit code of that end, 1.
int setup_already_running();
