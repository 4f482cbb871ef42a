/*
 * Forwards the record views that providers read to the processor inventory and the collection
 * list. Each adapter holds a pointer that may be null, and every method passes it through Resolve,
 * which picks the given object or else the module's own. The adapters add no locking or caching,
 * so a caller brackets its refresh and reads with Lock and Unlock itself.
 */
#include "provider/record_sources.h"

#include "inventory/processor_collection_list.h"
#include "inventory/processor_inventory.h"

namespace zr::provider {

namespace {

// The pointer's type selects the overload; null means the module's object as it is at this moment.
zr::inventory::CProcessorInventory& Resolve(zr::inventory::CProcessorInventory* inventory) {
    return inventory != nullptr ? *inventory : zr::inventory::Inventory();
}

zr::inventory::CProcessorCollectionList& Resolve(zr::inventory::CProcessorCollectionList* list) {
    return list != nullptr ? *list : zr::inventory::CollectionList();
}

}  // namespace

ProviderEnvironment ModuleEnvironment() {
    // Stateless views: the module's objects are looked up on every call, so that they follow
    // what the module installed at load.
    static CInventoryAdapter inventory(nullptr);
    // Function statics are built once and last until the module ends, so the pointers returned
    // outlive the provider objects, and all callers share the same two adapters.
    static CCollectionListAdapter collections(nullptr);
    return ProviderEnvironment{&inventory, &collections};
}

// Lock and Unlock resolve separately. With a null pointer the module's object must therefore stay
// the same between them, or the unlock would reach another object than the lock.
void CInventoryAdapter::Lock() {
    Resolve(inventory_).Lock();
}
void CInventoryAdapter::Unlock() {
    Resolve(inventory_).Unlock();
}
std::uint32_t CInventoryAdapter::Refresh() {
    return Resolve(inventory_).Refresh();
}
// The generation held belongs to the caller and is passed by reference, so one adapter can serve
// several callers.
bool CInventoryAdapter::HasChanged(std::uint32_t& held) {
    return Resolve(inventory_).HasChanged(held);
}
std::size_t CInventoryAdapter::ChipCount() const {
    return Resolve(inventory_).ChipCount();
}
// Hands on the inventory's own reference without a copy; the index is not checked here.
const zr::inventory::CProcessorChipRecord& CInventoryAdapter::GetChip(std::size_t i) const {
    return Resolve(inventory_).GetChip(i);
}
std::size_t CInventoryAdapter::LocationCount() const {
    return Resolve(inventory_).LocationCount();
}
const zr::inventory::CProcessorLocationRecord& CInventoryAdapter::GetLocation(std::size_t i) const {
    return Resolve(inventory_).GetLocation(i);
}
std::size_t CInventoryAdapter::ProcessorCount() const {
    return Resolve(inventory_).ProcessorCount();
}
const zr::inventory::CProcessorRecord& CInventoryAdapter::GetProcessor(std::size_t i) const {
    return Resolve(inventory_).GetProcessor(i);
}
std::size_t CInventoryAdapter::CapabilitiesCount() const {
    return Resolve(inventory_).CapabilitiesCount();
}
const zr::inventory::CProcessorCapabilitiesRecord& CInventoryAdapter::GetCapabilities(std::size_t i) const {
    return Resolve(inventory_).GetCapabilities(i);
}

void CCollectionListAdapter::Lock() {
    Resolve(list_).Lock();
}
void CCollectionListAdapter::Unlock() {
    Resolve(list_).Unlock();
}
std::uint32_t CCollectionListAdapter::Refresh() {
    return Resolve(list_).Refresh();
}
bool CCollectionListAdapter::HasChanged(std::uint32_t& held) {
    return Resolve(list_).HasChanged(held);
}
std::size_t CCollectionListAdapter::RecordCount() const {
    return Resolve(list_).RecordCount();
}
const zr::inventory::CProcessorCollectionRecord& CCollectionListAdapter::GetRecord(std::size_t i) const {
    return Resolve(list_).GetRecord(i);
}

}  // namespace zr::provider
