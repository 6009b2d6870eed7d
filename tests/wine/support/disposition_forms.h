// FileDispositionInfoEx, the class of the POSIX deletion's request, which the
// toolchain's headers name only for a later Windows than the launcher's: for
// tests that look at the removal's marks.
#pragma once

#include <windows.h>

constexpr FILE_INFO_BY_HANDLE_CLASS POSIX_DISPOSITION_INFO = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
