// The names of a package's lock and of its setup's mark. Platform-free: no
// Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest name with its terminator.
constexpr size_t PACKAGE_LOCK_NAME_UNITS = 96;

// Bytes of a file ID as FileIdInfo gives it.
constexpr size_t FILE_ID_BYTES = 16;

enum package_name_kind {
    PACKAGE_LOCK,        // held by whoever changes the package: a setup, a removal
    PACKAGE_SETUP_MARK,  // exists while a setup of the package runs
};

// The name of that kind for a package, from its folder's identity: the
// volume's serial number and the folder's 128-bit file ID (its bytes as the
// system gives them, the lowest first). The same folder reached through a
// link, a subst drive or another spelling gives the same name; two folders
// never share one. In the machine's namespace (Global\): a start in another
// logon session meets the same lock. count must be at least
// PACKAGE_LOCK_NAME_UNITS.
void package_lock_name(wchar_t* name, size_t count, package_name_kind kind, uint64_t volume_serial,
                       const unsigned char file_id[FILE_ID_BYTES]);

// The name of that kind for a package whose folder's identity cannot be read,
// from the folder's path (NUL-terminated, its case already folded): one
// path, one name, never one of package_lock_name's. count as there.
void package_path_lock_name(wchar_t* name, size_t count, package_name_kind kind, const wchar_t* path);
