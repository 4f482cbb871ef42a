// The names of processor families, by the family byte of an SMBIOS processor structure.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zr::inventory {

struct FamilyNameEntry {
    std::uint32_t code;
    const wchar_t* text;
};

// The 160 entries, in their order.
std::span<const FamilyNameEntry> FamilyNameTable();

// The text of the family; string resource 104 ("Unknown") for a code without an entry
// (0xFE, which points at a second family field, included).
std::wstring ProcessorFamilyName(std::uint8_t family);

}  // namespace zr::inventory
