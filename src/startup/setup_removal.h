// Removal of the setup folder. Each call has its own state; called on the
// main thread at start, or on the cleanup thread after a setup.
#pragma once

#include <windows.h>

// Removes the setup folder with everything in it, silently; the outcome is not
// looked at. The folder, in any spelling, is first renamed whole to
// setup.removing and removed there, so an interrupted removal is finished by
// finish_interrupted_removal; where the rename is refused it is removed in
// place, the files by which a start recognises a setup last, and only when
// the folder can go whole. A setup.removing left before is finished first.
void delete_setup();

// Removes setup.removing, left by an interrupted removal, if it is there.
void finish_interrupted_removal();

// The same in steps, for a start that starts the game in between, in the
// package folder that open_package_folder gave (its lock's folder).
// set_setup_aside finishes the remains of an earlier removal, then renames
// the setup folder to setup.removing: false when there is none or the rename
// is refused. remove_setup_where_it_is removes it in place, as delete_setup
// does when the rename is refused; remove_remains removes setup.removing.
bool set_setup_aside(HANDLE package);
void remove_setup_where_it_is(HANDLE package);
void remove_remains(HANDLE package);
