// Where a rebuild of the inventory takes its SMBIOS entries and management-log findings from:
// the machine's table and log, or a fake that a test injects through the inventory's constructor.
#pragma once

#include <cstdint>
#include <vector>

#include "smbios/smbios_structures.h"
#include "smbios/wmi_query.h"

namespace zr::inventory {

class InventorySources {
  public:
    virtual ~InventorySources() = default;
    // Every type 4 structure of the table, in table order; false when no table could be loaded.
    virtual bool LoadProcessorEntries(std::vector<zr::smbios::SmbiosProcessorEntry>* entries) = 0;
    // The OEM processor record (type 197) of the processor structure with that handle.
    virtual bool FindOemProcessorRecord(std::uint16_t handle, zr::smbios::OemProcessorRecord* record) = 0;
    // The (slot, socket) keys of the packages that the management log reports as failing.
    virtual bool QueryFailedPackages(zr::smbios::FailedPackageSet* set) = 0;
};

// The machine's own sources (the module's SMBIOS table source and the management log).
InventorySources& SystemInventorySources();

}  // namespace zr::inventory
