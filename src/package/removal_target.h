// The full name that the setup folder is renamed to before its removal, in
// the form the system's rename takes. Platform-free.
#pragma once

#include <cstddef>

// root: the package folder's final path as the system gives it (\\?\C:\,
// \\?\C:\Games\KZ, \\?\UNC\server\share\...), with or without a closing
// backslash; name: the new name. Writes \??\ + the rest of root + \ + name
// into to (units units, terminator included) and returns its length; 0, with
// to empty, when root is not in the \\?\ form or the result does not fit.
size_t removing_target(const wchar_t* root, const wchar_t* name, wchar_t* to, size_t units);
