// CProcessorInventory: the one process-wide model of the machine's processors, rebuilt as a whole
// when the registry change counter moves (or when no usable counter exists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/inventory_sources.h"
#include "inventory/processor_capabilities_record.h"
#include "inventory/processor_chip_record.h"
#include "inventory/processor_location_record.h"
#include "inventory/processor_record.h"
#include "smbios/smbios_structures.h"
#include "sync/mutex.h"

namespace zr::inventory {

class CProcessorInventory {
  public:
    // The machine's sources.
    CProcessorInventory();
    // Tests inject their own sources (not owned; must outlive the inventory).
    explicit CProcessorInventory(InventorySources* sources);
    CProcessorInventory(const CProcessorInventory&) = delete;
    CProcessorInventory& operator=(const CProcessorInventory&) = delete;

    // The inventory mutex "ZR_CPU_Access", shared by every process of the machine. Refresh,
    // HasChanged and every read are made with it held; the inventory never takes it itself.
    void Lock();
    void Unlock();

    // Rebuilds when needed and returns the generation; 0 means the data is unusable.
    [[nodiscard]] std::uint32_t Refresh();
    // Refresh; true (and held overwritten, 0 included) when the generation differs from held.
    [[nodiscard]] bool HasChanged(std::uint32_t& held);

    // Counts and getters never refresh. References stay valid until the next rebuild.
    std::size_t ChipCount() const { return chips_.size(); }
    const CProcessorChipRecord& GetChip(std::size_t i) const { return chips_[i]; }
    std::size_t LocationCount() const { return locations_.size(); }
    const CProcessorLocationRecord& GetLocation(std::size_t i) const { return locations_[i]; }
    std::size_t ProcessorCount() const { return processors_.size(); }
    const CProcessorRecord& GetProcessor(std::size_t i) const { return processors_[i]; }
    std::size_t CapabilitiesCount() const { return capabilities_.size(); }
    const CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const { return capabilities_[i]; }

    // Values gathered by the last rebuild. The counts are 16-bit so that packages with more than
    // 255 cores or threads keep their numbers.
    std::uint16_t CoresPerPackage() const { return cores_per_package_; }
    std::uint16_t ThreadsPerCore() const { return threads_per_core_; }
    std::uint16_t ThreadCount() const { return thread_count_; }
    const std::wstring& Architecture() const { return architecture_; }
    std::uint32_t Generation() const { return generation_; }
    bool IsBuilt() const { return is_built_; }
    const std::vector<zr::smbios::SmbiosProcessorEntry>& ProcessorEntries() const { return entries_; }

    // For the builders during a rebuild.
    InventorySources& Sources() { return *sources_; }
    // The core and thread instance counters: reset by every rebuild, the new value returned.
    std::uint32_t NextCoreInstance() { return ++core_instances_; }
    std::uint32_t NextThreadInstance() { return ++thread_instances_; }

  private:
    [[nodiscard]] bool Rebuild();
    void GatherCounts();

    std::uint32_t last_event_count_ = 0;
    std::uint32_t generation_ = 1;
    bool is_built_ = false;
    zr::sync::CMutex mutex_;
    std::vector<CProcessorChipRecord> chips_;
    std::vector<CProcessorLocationRecord> locations_;
    std::vector<CProcessorRecord> processors_;
    std::vector<CProcessorCapabilitiesRecord> capabilities_;
    std::uint16_t threads_per_core_ = 0;
    std::uint16_t cores_per_package_ = 0;
    std::uint16_t thread_count_ = 0;
    std::wstring architecture_;
    std::vector<zr::smbios::SmbiosProcessorEntry> entries_;
    std::uint32_t core_instances_ = 0;
    std::uint32_t thread_instances_ = 0;
    InventorySources* sources_;
};

// The module's inventory: the one installed by the module at load, or, where none is installed
// (tests, tools), one built on first use.
CProcessorInventory& Inventory();
// The module installs its inventory at load and null at unload.
void InstallInventory(CProcessorInventory* inventory);

}  // namespace zr::inventory
