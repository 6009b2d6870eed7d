#pragma once

// Removes the setup folder with everything in it, silently; the outcome is not
// looked at. The folder, in any spelling, is first renamed whole to
// setup.removing and removed there, so an interrupted removal is finished by
// finish_interrupted_removal; where the rename is refused it is removed in
// place, the files by which a start recognises a setup last, and only when
// the folder can go whole. A setup.removing left before is finished first.
// Called on the main thread at start, or on the cleanup thread after a
// setup; each call has its own state.
void delete_setup();

// Removes setup.removing, left by an interrupted removal, if it is there.
void finish_interrupted_removal();
