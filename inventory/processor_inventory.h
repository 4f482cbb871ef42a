// CProcessorInventory: the one process-wide model of the machine's processors, rebuilt as a whole
// when the registry change counter moves (or when no usable counter exists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory_sources.h"
#include "inventory/processor_capabilities_record.h"
#include "inventory/processor_chip_record.h"
#include "inventory/processor_location_record.h"
#include "inventory/processor_record.h"
#include "inventory/record_storage.h"
#include "inventory/record_views.h"
#include "smbios/smbios_structures.h"
#include "smbios/smbios_table.h"
#include "sync/mutex.h"

namespace zr::inventory {

class CProcessorInventory final : public IInventoryView {
  public:
    // Reads the given table source (not owned; it may be built after the inventory, as the module
    // builds its objects, and must outlive it) and the management log.
    explicit CProcessorInventory(zr::smbios::CSmbiosTable& table);
    // Tests inject their own sources (not owned; must outlive the inventory).
    explicit CProcessorInventory(InventorySources* sources);
    CProcessorInventory(const CProcessorInventory&) = delete;
    CProcessorInventory& operator=(const CProcessorInventory&) = delete;

    // The inventory mutex "ZR_CPU_Access", shared by every process of the machine. Refresh,
    // HasChanged and every read are made with it held; the inventory never takes it itself.
    void Lock() override;
    void Unlock() override;

    // Rebuilds when needed and returns the generation; 0 means the data is unusable.
    [[nodiscard]] std::uint32_t Refresh() override;
    // Refresh; true (and held overwritten, 0 included) when the generation differs from held.
    [[nodiscard]] bool HasChanged(std::uint32_t& held) override;

    // Counts and getters never refresh. References stay valid until the next rebuild.
    std::size_t ChipCount() const override { return chips_.size(); }
    const CProcessorChipRecord& GetChip(std::size_t i) const override { return chips_[i]; }
    std::size_t LocationCount() const override { return locations_.size(); }
    const CProcessorLocationRecord& GetLocation(std::size_t i) const override { return locations_[i]; }
    std::size_t ProcessorCount() const override { return processors_.size(); }
    const CProcessorRecord& GetProcessor(std::size_t i) const override { return processors_[i]; }
    std::size_t CapabilitiesCount() const override { return capabilities_.size(); }
    const CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const override {
        return capabilities_[i];
    }

    // Values gathered by the last rebuild. The counts are 16-bit so that packages with more than
    // 255 cores or threads keep their numbers.
    std::uint16_t CoresPerPackage() const { return cores_per_package_; }
    std::uint16_t ThreadsPerCore() const { return threads_per_core_; }
    std::uint16_t ThreadCount() const { return thread_count_; }
    const std::wstring& Architecture() const { return architecture_; }
    std::uint32_t Generation() const { return generation_; }
    bool IsBuilt() const { return is_built_; }
    const std::vector<zr::smbios::SmbiosProcessorEntry>& ProcessorEntries() const { return entries_; }
    // The bytes the records' texts and lists of the last rebuild take.
    std::size_t RecordStorageBytes() const { return arena_.BytesInUse(); }

  private:
    [[nodiscard]] bool Rebuild();
    void GatherCounts();

    std::uint32_t last_event_count_ = 0;
    std::uint32_t generation_ = 1;
    bool is_built_ = false;
    zr::sync::CMutex mutex_;
    // Holds the texts and lists of the records below; declared before them so that it outlives
    // them.
    RecordArena arena_;
    std::vector<CProcessorChipRecord> chips_;
    std::vector<CProcessorLocationRecord> locations_;
    std::vector<CProcessorRecord> processors_;
    std::vector<CProcessorCapabilitiesRecord> capabilities_;
    std::uint16_t threads_per_core_ = 0;
    std::uint16_t cores_per_package_ = 0;
    std::uint16_t thread_count_ = 0;
    std::wstring architecture_;
    std::vector<zr::smbios::SmbiosProcessorEntry> entries_;
    std::unique_ptr<InventorySources> own_sources_;  // set when built over a table source
    InventorySources* sources_;
};

}  // namespace zr::inventory
