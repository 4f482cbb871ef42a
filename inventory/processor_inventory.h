// CProcessorInventory: the one process-wide model of the machine's processors, rebuilt as a whole
// when the registry change counter moves (or when no usable counter exists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
    std::size_t ChipCount() const override { return chips_->size(); }
    const CProcessorChipRecord& GetChip(std::size_t i) const override { return (*chips_)[i]; }
    std::size_t LocationCount() const override { return locations_->size(); }
    const CProcessorLocationRecord& GetLocation(std::size_t i) const override { return (*locations_)[i]; }
    std::size_t ProcessorCount() const override { return processors_->size(); }
    const CProcessorRecord& GetProcessor(std::size_t i) const override { return (*processors_)[i]; }
    std::size_t CapabilitiesCount() const override { return capabilities_->size(); }
    const CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const override {
        return (*capabilities_)[i];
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
    // A list of one rebuild's records. The list and everything its records hold are carved from
    // the rebuild's arena, so the records are let go with the arena's storage as a whole, never
    // destroyed one by one: neither when the next rebuild starts nor when the inventory goes.
    template <typename Record>
    class RebuildList {
      public:
        RebuildList() { new (&list_) RecordList<Record>(); }
        ~RebuildList() {}
        RebuildList(const RebuildList&) = delete;
        RebuildList& operator=(const RebuildList&) = delete;
        // An empty list in the arena of the rebuild that runs on this thread; the records of the
        // one before are left to their arena.
        void Restart() { new (&list_) RecordList<Record>(); }
        RecordList<Record>* operator->() { return &list_; }
        const RecordList<Record>* operator->() const { return &list_; }
        const RecordList<Record>& operator*() const { return list_; }

      private:
        union {
            RecordList<Record> list_;
        };
    };

    // Holds the records below and all their texts and lists; freed with the inventory.
    RecordArena arena_;
    RebuildList<CProcessorChipRecord> chips_;
    RebuildList<CProcessorLocationRecord> locations_;
    RebuildList<CProcessorRecord> processors_;
    RebuildList<CProcessorCapabilitiesRecord> capabilities_;
    std::uint16_t threads_per_core_ = 0;
    std::uint16_t cores_per_package_ = 0;
    std::uint16_t thread_count_ = 0;
    std::wstring architecture_;
    std::vector<zr::smbios::SmbiosProcessorEntry> entries_;
    std::unique_ptr<InventorySources> own_sources_;  // set when built over a table source
    InventorySources* sources_;
};

}  // namespace zr::inventory
