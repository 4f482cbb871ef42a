// CProcessorCollectionList: the one ZR_ProcessorCollection record with the aggregate status of all
// packages, with its own generation and its own check of the registry change counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inventory/processor_collection_record.h"
#include "inventory/processor_inventory.h"
#include "sync/mutex.h"

namespace zr::inventory {

class CProcessorCollectionList {
  public:
    // The module's inventory (Inventory()).
    CProcessorCollectionList();
    // Tests inject an inventory (not owned).
    explicit CProcessorCollectionList(CProcessorInventory* inventory);
    CProcessorCollectionList(const CProcessorCollectionList&) = delete;
    CProcessorCollectionList& operator=(const CProcessorCollectionList&) = delete;

    // The unnamed, process-local list mutex; taken by the collection provider around every use.
    void Lock();
    void Unlock();

    // Refreshes the inventory, then rebuilds the record when this list's counter check says so.
    [[nodiscard]] std::uint32_t Refresh();
    [[nodiscard]] bool HasChanged(std::uint32_t& held);

    std::size_t RecordCount() const { return records_.size(); }
    const CProcessorCollectionRecord& GetRecord(std::size_t i) const { return records_[i]; }
    std::uint32_t Generation() const { return generation_; }

  private:
    bool Build();
    CProcessorInventory& inventory();

    std::vector<CProcessorCollectionRecord> records_;
    zr::sync::CMutex mutex_;
    bool is_built_ = false;
    std::uint32_t last_event_count_ = 0;
    std::uint32_t generation_ = 1;
    CProcessorInventory* inventory_;  // null: the module's
};

// The aggregate status of packages whose first operational states are given in chip order.
std::uint16_t AggregateStatus(const std::vector<std::uint16_t>& first_states);

CProcessorCollectionList& CollectionList();
void InstallCollectionList(CProcessorCollectionList* list);

}  // namespace zr::inventory
