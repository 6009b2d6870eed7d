#pragma once

// Removes the setup folder with everything in it, silently; the outcome is not
// looked at. Called on the main thread at start, or on the cleanup thread after
// a setup; the two never overlap in one process.
void delete_setup();
