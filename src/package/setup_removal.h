// The setup folder's removal, for the package's owner (package.cpp), which
// calls it with the package's lock held. package: the package folder, open
// for listing; every entry is opened relative to it, folder by folder. Each
// call has its own state, on its caller's stack: on the main thread, or on the
// cleanup thread after a setup.
#pragma once

#include <windows.h>

// Gets the setup folder out of the way: renamed whole, in any spelling, to
// setup.removing, once the remains of an earlier removal have gone (they
// would take the name), through a handle checked to be the folder itself.
// Where the rename is refused it is removed where it is, the files by which a
// start recognises a setup last, and only when the folder can go whole.
void move_setup_out_of(HANDLE package);

// Removes setup.removing, left by a removal, if it is there: a folder of that
// name in any spelling; a file of that name is not the remains of a removal.
void remove_remains_in(HANDLE package);
