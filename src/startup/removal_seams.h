// Forms of the tree removal's requests that tests look for too (through
// g_system_calls.set_file_information). Not for the launcher's other code.
#pragma once

#include <windows.h>

// FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS and
// _IGNORE_READONLY_ATTRIBUTE (Windows 10 1809): the toolchain's headers give
// these names only to builds for a later Windows than the launcher's.
constexpr FILE_INFO_BY_HANDLE_CLASS POSIX_DISPOSITION_INFO = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD POSIX_DELETE_FLAGS = 0x1 | 0x2 | 0x10;
