// What a provider reads its records from: the processor inventory, the collection list, or a list
// object of its own; each behind a small interface so that tests can hand the request handler
// records of their own making.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inventory/processor_capabilities_record.h"
#include "inventory/processor_chip_record.h"
#include "inventory/processor_collection_record.h"
#include "inventory/processor_location_record.h"
#include "inventory/processor_record.h"

namespace zr::inventory {
class CProcessorInventory;
class CProcessorCollectionList;
}  // namespace zr::inventory

namespace zr::provider {

// A list object with a generation: locked around every use, refreshed (0: unusable), and asked
// whether it has changed since the generation a caller holds (the held value is overwritten
// when it differs).
class IGenerationSource {
  public:
    virtual ~IGenerationSource() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    [[nodiscard]] virtual std::uint32_t Refresh() = 0;
    [[nodiscard]] virtual bool HasChanged(std::uint32_t& held) = 0;
};

class IInventoryView : public IGenerationSource {
  public:
    virtual std::size_t ChipCount() const = 0;
    virtual const zr::inventory::CProcessorChipRecord& GetChip(std::size_t i) const = 0;
    virtual std::size_t LocationCount() const = 0;
    virtual const zr::inventory::CProcessorLocationRecord& GetLocation(std::size_t i) const = 0;
    virtual std::size_t ProcessorCount() const = 0;
    virtual const zr::inventory::CProcessorRecord& GetProcessor(std::size_t i) const = 0;
    virtual std::size_t CapabilitiesCount() const = 0;
    virtual const zr::inventory::CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const = 0;
};

class ICollectionListView : public IGenerationSource {
  public:
    virtual std::size_t RecordCount() const = 0;
    virtual const zr::inventory::CProcessorCollectionRecord& GetRecord(std::size_t i) const = 0;
};

// The record sources of one provider object (not owned; they outlive it).
struct ProviderEnvironment {
    IInventoryView* inventory = nullptr;
    ICollectionListView* collections = nullptr;
};

// Views over the module's inventory and collection list, as the module installed them.
ProviderEnvironment ModuleEnvironment();

// Views over given objects (for tests that build a real inventory from fake sources).
class CInventoryAdapter final : public IInventoryView {
  public:
    explicit CInventoryAdapter(zr::inventory::CProcessorInventory* inventory) : inventory_(inventory) {}
    void Lock() override;
    void Unlock() override;
    std::uint32_t Refresh() override;
    bool HasChanged(std::uint32_t& held) override;
    std::size_t ChipCount() const override;
    const zr::inventory::CProcessorChipRecord& GetChip(std::size_t i) const override;
    std::size_t LocationCount() const override;
    const zr::inventory::CProcessorLocationRecord& GetLocation(std::size_t i) const override;
    std::size_t ProcessorCount() const override;
    const zr::inventory::CProcessorRecord& GetProcessor(std::size_t i) const override;
    std::size_t CapabilitiesCount() const override;
    const zr::inventory::CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const override;

  private:
    zr::inventory::CProcessorInventory* inventory_;  // null: the module's
};

class CCollectionListAdapter final : public ICollectionListView {
  public:
    explicit CCollectionListAdapter(zr::inventory::CProcessorCollectionList* list) : list_(list) {}
    void Lock() override;
    void Unlock() override;
    std::uint32_t Refresh() override;
    bool HasChanged(std::uint32_t& held) override;
    std::size_t RecordCount() const override;
    const zr::inventory::CProcessorCollectionRecord& GetRecord(std::size_t i) const override;

  private:
    zr::inventory::CProcessorCollectionList* list_;  // null: the module's
};

}  // namespace zr::provider
