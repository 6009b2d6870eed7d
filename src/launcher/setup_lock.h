// The setup's locks, named mutexes taken without waiting. Main thread.
//  - The setup lock, one for the logon session: only one setup runs at a time.
//  - A package's lock, one per package folder: whoever holds it runs a setup
//    of that package or removes its setup folder, so a start never removes a
//    setup folder under a setup of the same package. Setups and starts of
//    other packages never block each other on it.
#pragma once

#include <windows.h>

// The setup lock if no one else holds it; null otherwise. An owner that ended
// without letting go counts as no one.
HANDLE try_setup_lock();

// The lock of the package in folder root, in the same way. A folder whose
// identity cannot be read falls back to the setup lock: a removal must never
// run under a setup that a wrong name would not see.
HANDLE try_package_lock(const wchar_t* root);

// Lets go of a lock that one of the above gave, and closes it.
void release_setup_lock(HANDLE lock);

// Tells the player that a setup runs already; the exit code of that end, 1.
int setup_already_running();
