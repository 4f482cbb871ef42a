// Record sources whose lists and generation a test sets by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "provider/record_sources.h"

namespace zr::test {

// Refresh answers `generation`; HasChanged follows the inventory's rule (the held value is
// overwritten when it differs, 0 included).
template <typename Base>
class FakeGenerationSource : public Base {
  public:
    // A reader that holds 2 sees no change until the test sets another value.
    std::uint32_t generation = 2;
    // Counts the calls of Lock and does not go down on Unlock, so it shows how often the lock was
    // taken, while held shows whether locks and unlocks balance.
    int locks = 0;
    int held = 0;  // locks not yet released
    int refreshes = 0;
    std::function<void()> on_lock;  // runs as the lock is taken

    // Nothing is blocked here; the lock is only counted. Both counters rise before the callback
    // runs, so the callback already sees the lock as held and can change records or the generation
    // at that moment.
    void Lock() override {
        ++locks;
        ++held;
        if (on_lock) on_lock();
    }
    void Unlock() override { --held; }
    std::uint32_t Refresh() override {
        ++refreshes;
        return generation;
    }
    bool HasChanged(std::uint32_t& held_generation) override {
        // The check goes through Refresh, so it adds to refreshes too. With 2 held and generation
        // 3, the first call stores 3 and answers true, and the next answers false.
        const std::uint32_t now = Refresh();
        if (now == held_generation) return false;
        held_generation = now;
        return true;
    }
};

class FakeInventory final : public FakeGenerationSource<zr::provider::IInventoryView> {
  public:
    // The getters return references into these vectors, so changing a vector can invalidate a
    // record a reader still holds. An index past the end throws std::out_of_range.
    std::vector<zr::inventory::CProcessorChipRecord> chips;
    std::vector<zr::inventory::CProcessorLocationRecord> locations;
    std::vector<zr::inventory::CProcessorRecord> processors;
    std::vector<zr::inventory::CProcessorCapabilitiesRecord> capabilities;

    std::size_t ChipCount() const override { return chips.size(); }
    const zr::inventory::CProcessorChipRecord& GetChip(std::size_t i) const override { return chips.at(i); }
    std::size_t LocationCount() const override { return locations.size(); }
    const zr::inventory::CProcessorLocationRecord& GetLocation(std::size_t i) const override {
        return locations.at(i);
    }
    std::size_t ProcessorCount() const override { return processors.size(); }
    const zr::inventory::CProcessorRecord& GetProcessor(std::size_t i) const override {
        return processors.at(i);
    }
    std::size_t CapabilitiesCount() const override { return capabilities.size(); }
    const zr::inventory::CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const override {
        return capabilities.at(i);
    }
};

class FakeCollectionList final : public FakeGenerationSource<zr::provider::ICollectionListView> {
  public:
    // Has its own generation and lock counters, independent of those of the inventory.
    std::vector<zr::inventory::CProcessorCollectionRecord> records;
    std::size_t RecordCount() const override { return records.size(); }
    const zr::inventory::CProcessorCollectionRecord& GetRecord(std::size_t i) const override {
        return records.at(i);
    }
};

}  // namespace zr::test
