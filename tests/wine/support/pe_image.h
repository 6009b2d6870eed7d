// What the loader reads of a 64-bit executable, taken from the file's bytes:
// its sections, the libraries it imports at start and its delay-import
// descriptors. Offsets are checked against the bytes, never trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pe_section {
    std::string name;
    uint32_t address = 0;  // relative virtual address
    uint32_t size = 0;     // in memory
    uint32_t characteristics = 0;
};

// One library of the delay-import directory and the slots the delay-load
// helper writes at run time: the library's module handle and one address
// per function (the delay-import address table).
struct pe_delay_import {
    std::string library;
    uint32_t module_handle = 0;  // relative address of the 8-byte slot
    uint32_t slots = 0;          // relative address of the first address slot
    uint32_t slot_count = 0;
};

struct pe_image {
    bool valid = false;  // a 64-bit PE image whose headers fit in the bytes
    std::vector<pe_section> sections;
    std::vector<std::string> imports;  // library names, lower case
    std::vector<pe_delay_import> delay_imports;
};

pe_image read_pe_image(const std::string& bytes);
// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::wstring& path);

// Every delay-import slot that does not lie wholly inside one writable
// section, as text ("comctl32.dll: 2 address slots at 0x3010 in .idata,
// read-only"): the helper's first write there is a page fault.
std::vector<std::string> read_only_delay_slots(const pe_image& image);
