/*
 * Reads a 64-bit PE file from its bytes, without loading it, and lists its sections, imported
 * libraries and delay-loaded libraries. read_pe_image() checks the headers, copies the section
 * table and then follows the directories, turning each relative address into a file offset with
 * that table. An offset of 0 means that no section holds the address, and the readers take it as
 * nothing there. read_only_delay_slots() then works on the parsed result alone.
 */
#include "support/pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

template <typename T>
bool read_at(const std::string& bytes, size_t at, T& out)
{
    // Subtracting only after at is known to lie within the bytes keeps a huge offset from wrapping
    // round. The copy below also allows for structures that are not aligned in the buffer.
    if (at > bytes.size() || bytes.size() - at < sizeof out)
        return false;
    memcpy(&out, bytes.data() + at, sizeof out);
    return true;
}

// A relative address as an offset in the file; 0 when no section holds it.
size_t file_offset(const std::vector<IMAGE_SECTION_HEADER>& headers, uint32_t rva)
{
    // Only SizeOfRawData bytes of a section are in the file. With a section at 0x2000, raw size
    // 0x400 and file position 0x600, address 0x2010 gives 0x610, while 0x2400 gives 0.
    for (const IMAGE_SECTION_HEADER& section : headers)
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData)
            return rva - section.VirtualAddress + section.PointerToRawData;
    return 0;
}

std::string name_at(const std::string& bytes, size_t at)
{
    if (!at || at >= bytes.size())
        return {};
    // strnlen stops at the end of the bytes when the name has no terminator. Lower case lets the
    // test for .dll match whatever the linker wrote.
    std::string name(bytes.c_str() + at, strnlen(bytes.c_str() + at, bytes.size() - at));
    for (char& c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

bool inside_a_section(const std::vector<IMAGE_SECTION_HEADER>& headers, uint32_t rva)
{
    // Takes the larger of the two sizes, unlike file_offset(): a slot may lie in memory that the
    // loader fills with zeros and the file does not store.
    for (const IMAGE_SECTION_HEADER& section : headers)
        if (rva >= section.VirtualAddress &&
            rva - section.VirtualAddress < std::max(section.Misc.VirtualSize, section.SizeOfRawData))
            return true;
    return false;
}

// A descriptor as the delay-load helper reads it: relative addresses, a
// library name ending in ".dll", at least one function; found (by a scan)
// only with its slots inside the image. False for anything else.
bool delay_import(const std::string& bytes, const std::vector<IMAGE_SECTION_HEADER>& headers,
                  const IMAGE_DELAYLOAD_DESCRIPTOR& entry, bool found, pe_delay_import& library)
{
    if (entry.Attributes.AllAttributes != 1 ||
        (found && (!inside_a_section(headers, entry.ModuleHandleRVA) ||
                   !inside_a_section(headers, entry.ImportAddressTableRVA))))
        return false;
    library.library = name_at(bytes, file_offset(headers, entry.DllNameRVA));
    const std::string& name = library.library;
    // The length is checked first because compare() throws when its start lies past the end, as
    // size() - 4 would for a shorter name. Five is one character and .dll.
    if (name.size() < 5 || name.size() > 64 || name.compare(name.size() - 4, 4, ".dll") != 0 ||
        std::any_of(name.begin(), name.end(), [](char c) { return c < 0x21 || c > 0x7E; }))
        return false;
    library.module_handle = entry.ModuleHandleRVA;
    library.slots = entry.ImportAddressTableRVA;
    // As many address slots as the name table has entries.
    size_t names = file_offset(headers, entry.ImportNameTableRVA);
    ULONGLONG function = 0;
    library.slot_count = 0;
    // A zero entry ends the table, and the cap ends the count where none comes. A name table that
    // no section holds leaves the count at 0, so the descriptor is refused.
    while (names && library.slot_count < 0x10000 &&
           read_at(bytes, names + library.slot_count * sizeof function, function) && function)
        ++library.slot_count;
    return library.slot_count > 0;
}

std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

pe_image read_pe_image(const std::string& bytes)
{
    pe_image image;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    // The order matters: each header is read in full before its fields are tested, and a negative
    // e_lfanew is refused before the cast would make it huge.
    if (!read_at(bytes, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !read_at(bytes, static_cast<size_t>(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return image;
    // The section table follows the optional header, whose length the file itself states; the size
    // of the structure here may differ from it.
    size_t sections_at =
        dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    std::vector<IMAGE_SECTION_HEADER> headers(nt.FileHeader.NumberOfSections);
    for (size_t i = 0; i < headers.size(); ++i)
        if (!read_at(bytes, sections_at + i * sizeof(IMAGE_SECTION_HEADER), headers[i]))
            return image;
    for (const IMAGE_SECTION_HEADER& header : headers) {
        pe_section section;
        // A name of the full eight characters has no terminator.
        section.name = std::string(reinterpret_cast<const char*>(header.Name), strnlen(reinterpret_cast<const char*>(header.Name), 8));
        section.address = header.VirtualAddress;
        section.size = header.Misc.VirtualSize ? header.Misc.VirtualSize : header.SizeOfRawData;
        section.characteristics = header.Characteristics;
        image.sections.push_back(section);
    }
    // Set only now, so a file whose section table is cut short is not reported as valid.
    image.valid = true;
    // A file may hold fewer directories than the structure has room for, so each index is checked
    // against this count before use.
    const DWORD directories = nt.OptionalHeader.NumberOfRvaAndSizes;

    if (directories > IMAGE_DIRECTORY_ENTRY_IMPORT) {
        size_t at = file_offset(headers, nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
        IMAGE_IMPORT_DESCRIPTOR entry;
        // The list ends with an entry whose name address is zero, or where the bytes run out.
        for (; at && read_at(bytes, at, entry) && entry.Name; at += sizeof entry)
            image.imports.push_back(name_at(bytes, file_offset(headers, entry.Name)));
    }
    if (directories > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) {
        size_t at =
            file_offset(headers, nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress);
        IMAGE_DELAYLOAD_DESCRIPTOR entry;
        // A descriptor that delay_import() refuses is passed over and the walk goes on to the
        // next.
        for (; at && read_at(bytes, at, entry) && entry.DllNameRVA; at += sizeof entry)
            if (pe_delay_import library; delay_import(bytes, headers, entry, false, library))
                image.delay_imports.push_back(library);
    }
    if (image.delay_imports.empty()) {
        // GNU ld leaves the directory empty and dlltool's descriptors lie
        // among the code: look for them by their shape.
        for (const IMAGE_SECTION_HEADER& section : headers)
            for (size_t at = 0; at + sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) <= section.SizeOfRawData; at += 4) {
                IMAGE_DELAYLOAD_DESCRIPTOR entry;
                pe_delay_import library;
                // Any four-byte step may look like a descriptor by chance, so found is true here
                // and both slot addresses must lie in a section as well.
                if (read_at(bytes, section.PointerToRawData + at, entry) &&
                    delay_import(bytes, headers, entry, true, library))
                    image.delay_imports.push_back(library);
            }
    }
    return image;
}

std::string read_file(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_only_delay_slots(const pe_image& image)
{
    std::vector<std::string> found;
    // Adds at most one message for a range, judged by the section that holds its start; an empty
    // result means that every range lies wholly in writable sections.
    auto check = [&](const pe_delay_import& library, uint32_t at, uint32_t bytes, const std::string& what) {
        for (const pe_section& section : image.sections) {
            if (at < section.address || at - section.address >= section.size)
                continue;
            // Added in 64 bits so that the sum cannot wrap. In a section of 0x1000 bytes, two
            // slots from offset 0xFF8 end at 0x1008 and are reported.
            if (at - section.address + uint64_t(bytes) > section.size)
                found.push_back(library.library + ": " + what + " at " + hex(at) + " run past " + section.name);
            else if (!(section.characteristics & IMAGE_SCN_MEM_WRITE))
                found.push_back(library.library + ": " + what + " at " + hex(at) + " in " + section.name +
                                ", read-only");
            return;
        }
        found.push_back(library.library + ": " + what + " at " + hex(at) + " in no section");
    };
    for (const pe_delay_import& library : image.delay_imports) {
        // A module handle and an address each take 8 bytes in a 64-bit image.
        check(library, library.module_handle, 8, "module handle slot");
        check(library, library.slots, 8 * library.slot_count, std::to_string(library.slot_count) + " address slots");
    }
    return found;
}
