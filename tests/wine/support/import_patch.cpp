/*
 * Walks the running program's own import table to the slot holding the named function's address,
 * swaps in the replacement and keeps the old pointer for the destructor to put back.
 */
#include "support/import_patch.h"

#include <cstring>

static void write_slot(void** slot, void* value)
{
    DWORD was = 0;
    // Import slots often lie in read-only memory, so the page is made writable for the one store
    // and then gets its old protection back.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was))
        return;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, was, &was);
}

import_patch::import_patch(const char* library, const char* function, void* replacement)
{
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress)
        return;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name;
         ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), library) != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        // The two arrays run in parallel: names still tells which function entry i is, while the
        // loader has filled slot i with its address.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0)
                continue;
            slot_ = reinterpret_cast<void**>(&slots->u1.Function);
            original_ = *slot_;
            write_slot(slot_, replacement);
            return;
        }
    }
}

import_patch::~import_patch()
{
    if (slot_)
        write_slot(slot_, original_);
}
