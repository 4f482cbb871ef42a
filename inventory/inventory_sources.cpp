/*
 * Connects the inventory's source interface to the SMBIOS table given at construction and to the
 * management log query, passing each result back unchanged.
 */
#include "inventory/inventory_sources.h"

namespace zr::inventory {

bool CTableInventorySources::LoadProcessorEntries(std::vector<zr::smbios::SmbiosProcessorEntry>* entries) {
    return zr::smbios::LoadProcessorEntries(table_, entries);
}

bool CTableInventorySources::FindOemProcessorRecord(std::uint16_t handle,
                                                    zr::smbios::OemProcessorRecord* record) {
    return zr::smbios::FindOemProcessorRecord(table_, handle, record, nullptr);
}

bool CTableInventorySources::QueryFailedPackages(FailedPackageSet* set) {
    // The full qualification selects the free function; the bare name would call this method
    // again.
    return zr::inventory::QueryFailedPackages(set);
}

}  // namespace zr::inventory
