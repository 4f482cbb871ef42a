// Where a processor package sits: its slot, socket and chip id, from its OEM processor record when
// the table has one, else from the numbers in its socket designation, else from its position
// among the type 4 structures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "smbios/smbios_structures.h"

namespace zr::smbios {

struct PackagePosition {
    std::uint8_t slot = 0;
    std::uint8_t socket = 0;
    std::uint8_t chip_id = 0;  // 0 without an OEM record
    // The numbers the designation text gives ("SLOT n" or "CPU n", and "Proc n"), where it has them.
    std::optional<std::uint8_t> designation_slot;
    std::optional<std::uint8_t> designation_socket;
};

// index: the 0-based position of the entry among the type 4 structures; oem: its OEM processor
// record, or null. An OEM number of 0xFF means "not known" and gives 0.
PackagePosition LocatePackage(std::size_t index, const SmbiosProcessorEntry& entry,
                              const OemProcessorRecord* oem);

}  // namespace zr::smbios
