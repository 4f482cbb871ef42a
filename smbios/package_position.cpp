/*
 * Works out a package's slot, socket and chip id from the sources it is given. The designation is
 * parsed first in every case, because its numbers are reported beside the chosen position.
 */
#include "smbios/package_position.h"

#include <string>

namespace zr::smbios {

PackagePosition LocatePackage(std::size_t index, const SmbiosProcessorEntry& entry,
                              const OemProcessorRecord* oem) {
    PackagePosition pos;
    const std::wstring designation = GetString(entry.Byte(kProcSocketDesignation), entry.strings);
    std::uint8_t number = 0;
    // CPU is tried only when SLOT gives no number. "CPU 1 Proc 2" yields slot 1 here and socket 2
    // below.
    if (ParseDesignationNumber(designation, L"SLOT", &number) ||
        ParseDesignationNumber(designation, L"CPU", &number))
        pos.designation_slot = number;
    if (ParseDesignationNumber(designation, L"Proc", &number)) pos.designation_socket = number;

    if (oem != nullptr) {
        pos.chip_id = oem->ChipId();
        // An unknown OEM number keeps the default 0; the designation's number does not stand in
        // for it.
        if (oem->Slot() != 0xFF) pos.slot = oem->Slot();
        if (oem->Socket() != 0xFF) pos.socket = oem->Socket();
    } else if (!pos.designation_slot && !pos.designation_socket) {
        // Sockets count from 1 here, so the entry at index 0 gets socket 1.
        pos.socket = static_cast<std::uint8_t>(index + 1);
    } else {
        // One number is enough to take this branch, and the missing one becomes 0: "CPU 2" alone
        // gives slot 2, socket 0.
        pos.slot = pos.designation_slot.value_or(0);
        pos.socket = pos.designation_socket.value_or(0);
    }
    return pos;
}

}  // namespace zr::smbios
