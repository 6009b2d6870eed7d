// The setup's log, game\setup.log: a new file of its own for each attempt.
#pragma once

#include <windows.h>

// Makes a new, empty game\setup.log in the folder game and opens it for
// writing (others may read it, or rename or delete it, never write it; the
// setup child does not inherit it).
// Whatever stood at that name is replaced as a name, never opened: the last
// log, a link or a second name of another file; what a link or second name
// leads to stays as it was. game itself is followed where it is a link.
// INVALID_HANDLE_VALUE when the file cannot be made there or the name cannot
// be replaced (a folder, a file that another program holds, a read-only name
// where the system will not replace one). Main thread.
HANDLE make_setup_log(const wchar_t* game);
