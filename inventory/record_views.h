// What the providers read records through: a list object with a generation and its records. The
// inventory and the collection list are such objects themselves; tests hand the request handler
// list objects of their own making.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inventory/processor_capabilities_record.h"
#include "inventory/processor_chip_record.h"
#include "inventory/processor_collection_record.h"
#include "inventory/processor_location_record.h"
#include "inventory/processor_record.h"

namespace zr::inventory {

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
    virtual const CProcessorChipRecord& GetChip(std::size_t i) const = 0;
    virtual std::size_t LocationCount() const = 0;
    virtual const CProcessorLocationRecord& GetLocation(std::size_t i) const = 0;
    virtual std::size_t ProcessorCount() const = 0;
    virtual const CProcessorRecord& GetProcessor(std::size_t i) const = 0;
    virtual std::size_t CapabilitiesCount() const = 0;
    virtual const CProcessorCapabilitiesRecord& GetCapabilities(std::size_t i) const = 0;
};

class ICollectionListView : public IGenerationSource {
  public:
    virtual std::size_t RecordCount() const = 0;
    virtual const CProcessorCollectionRecord& GetRecord(std::size_t i) const = 0;
};

}  // namespace zr::inventory
