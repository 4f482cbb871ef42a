#include "inventory/inventory_sources.h"

namespace zr::inventory {
namespace {

class SystemSources final : public InventorySources {
  public:
    bool LoadProcessorEntries(std::vector<zr::smbios::SmbiosProcessorEntry>* entries) override {
        return zr::smbios::LoadProcessorEntries(entries);
    }
    bool FindOemProcessorRecord(std::uint16_t handle, zr::smbios::OemProcessorRecord* record) override {
        zr::smbios::StringList strings;
        return zr::smbios::FindOemProcessorRecord(handle, record, &strings);
    }
    bool QueryFailedPackages(zr::smbios::FailedPackageSet* set) override {
        return zr::smbios::QueryFailedPackages(set);
    }
};

}  // namespace

InventorySources& SystemInventorySources() {
    static SystemSources sources;
    return sources;
}

}  // namespace zr::inventory
