#pragma once

#include <windows.h>

// Removes the setup folder with everything in it, silently; the outcome is not
// looked at. The folder, in any spelling, is first renamed whole to
// setup.removing and removed there, so a removal cut short is finished by
// finish_cut_removal; where the rename is refused it is removed in place, the
// files by which a start recognises a setup last. A setup.removing left
// before is finished first. Called on the main thread at start, or on the
// cleanup thread after a setup; the two never overlap in one process.
void delete_setup();

// Removes setup.removing, left by a removal cut short, if it is there.
void finish_cut_removal();

// FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS and
// _IGNORE_READONLY_ATTRIBUTE (Windows 10 1809): the toolchain's headers give
// these names only to builds for a later Windows than the launcher's.
constexpr FILE_INFO_BY_HANDLE_CLASS POSIX_DISPOSITION_INFO = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD POSIX_DELETE_FLAGS = 0x1 | 0x2 | 0x10;

// How entries are marked for deletion and renamed: SetFileInformationByHandle.
// Tests put one here that refuses or records a form.
extern BOOL(WINAPI* g_set_file_information)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
