// CProcessorCollectionList: the one ZR_ProcessorCollection record with the aggregate status of all
// packages, with its own generation and its own check of the registry change counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inventory/processor_collection_record.h"
#include "inventory/processor_inventory.h"
#include "inventory/record_views.h"
#include "sync/mutex.h"

namespace zr::inventory {

class CProcessorCollectionList final : public ICollectionListView {
  public:
    // The inventory whose packages it sums up (not owned; it may be built after the list, as the
    // module builds its objects, and must outlive it).
    explicit CProcessorCollectionList(CProcessorInventory* inventory);
    CProcessorCollectionList(const CProcessorCollectionList&) = delete;
    CProcessorCollectionList& operator=(const CProcessorCollectionList&) = delete;

    // The unnamed, process-local list mutex; taken by the collection provider around every use.
    void Lock() override;
    void Unlock() override;

    // Refreshes the inventory, then rebuilds the record when this list's counter check says so.
    [[nodiscard]] std::uint32_t Refresh() override;
    [[nodiscard]] bool HasChanged(std::uint32_t& held) override;

    std::size_t RecordCount() const override { return records_.size(); }
    const CProcessorCollectionRecord& GetRecord(std::size_t i) const override { return records_[i]; }
    std::uint32_t Generation() const { return generation_; }

  private:
    bool Build();

    std::vector<CProcessorCollectionRecord> records_;
    zr::sync::CMutex mutex_;
    bool is_built_ = false;
    std::uint32_t last_event_count_ = 0;
    std::uint32_t generation_ = 1;
    CProcessorInventory* inventory_;
};

// The aggregate status of packages whose first operational states are given in chip order.
std::uint16_t AggregateStatus(const std::vector<std::uint16_t>& first_states);

}  // namespace zr::inventory
