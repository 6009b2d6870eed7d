// The setup lock: one named mutex for every launcher of the session. Whoever
// holds it runs a setup or removes a setup folder. Main thread.
#pragma once

#include <windows.h>

// The lock if no one else holds it, taken without waiting; null otherwise.
// An owner that ended without letting go counts as no one.
HANDLE try_setup_lock();

// Lets go of a lock that try_setup_lock gave, and closes it.
void release_setup_lock(HANDLE lock);
