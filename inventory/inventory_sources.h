// Where a rebuild of the inventory takes its SMBIOS entries and management-log findings from:
// the machine's table and log, or a fake that a test injects through the inventory's constructor.
#pragma once

#include <cstdint>
#include <vector>

#include "inventory/failed_packages.h"
#include "smbios/smbios_structures.h"

namespace zr::inventory {

class InventorySources {
  public:
    virtual ~InventorySources() = default;
    // Every type 4 structure of the table, in table order; false when no table could be loaded.
    virtual bool LoadProcessorEntries(std::vector<zr::smbios::SmbiosProcessorEntry>* entries) = 0;
    // The OEM processor record (type 197) of the processor structure with that handle.
    virtual bool FindOemProcessorRecord(std::uint16_t handle, zr::smbios::OemProcessorRecord* record) = 0;
    // The (slot, socket) keys of the packages that the management log reports as failing.
    virtual bool QueryFailedPackages(FailedPackageSet* set) = 0;
};

// A table source (the module's, or one of given bytes) and the management log.
class CTableInventorySources final : public InventorySources {
  public:
    // Not owned; must outlive these sources.
    explicit CTableInventorySources(zr::smbios::CSmbiosTable& table) : table_(table) {}
    bool LoadProcessorEntries(std::vector<zr::smbios::SmbiosProcessorEntry>* entries) override;
    bool FindOemProcessorRecord(std::uint16_t handle, zr::smbios::OemProcessorRecord* record) override;
    bool QueryFailedPackages(FailedPackageSet* set) override;

  private:
    zr::smbios::CSmbiosTable& table_;
};

}  // namespace zr::inventory
