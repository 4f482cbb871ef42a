/*
 * Sums up the first operational state of the packages in the inventory as one record with a status
 * and a matching text. Refresh first brings the inventory up to date, then rebuilds the record if
 * this list's own counter check asks for it. The inventory mutex is taken inside the list mutex,
 * so code that holds the inventory mutex must not then wait for this list.
 */
#include "inventory/processor_collection_list.h"

#include "inventory/change_counter.h"
#include "inventory/display_text.h"

namespace zr::inventory {
namespace {

// Build relies on the default to spot codes without a text, such as 4 or 7.
unsigned AggregateText(std::uint16_t status) {
    switch (status) {
        case 1:
            return text_id::kAggregateOther;
        case 2:
            return text_id::kAggregateOk;
        case 3:
            return text_id::kAggregateDegraded;
        case 5:
            return text_id::kAggregatePredictedFail;
        case 6:
            return text_id::kAggregateFailed;
        case 10:
            return text_id::kAggregateStopped;
        default:
            return text_id::kAggregateUnknown;
    }
}

}  // namespace

// Folds from 0 in the order given. The larger code wins, except that 1 also replaces a 2: for 2,
// 3, 1 the value goes 2, 3, 3, and for 2, 1 it ends at 1. An empty list gives 0.
std::uint16_t AggregateStatus(const std::vector<std::uint16_t>& first_states) {
    std::uint16_t a = 0;
    for (const std::uint16_t v : first_states) {
        if (v == 0 && a == 2) {
            a = 0;
        } else if (v == 1 && a <= 2) {
            a = 1;
        } else if (a < v) {
            a = v;
        }
    }
    return a;
}

CProcessorCollectionList::CProcessorCollectionList(CProcessorInventory* inventory) : inventory_(inventory) {}

void CProcessorCollectionList::Lock() {
    mutex_.Lock();
}

void CProcessorCollectionList::Unlock() {
    mutex_.Unlock();
}

std::uint32_t CProcessorCollectionList::Refresh() {
    CProcessorInventory& inv = *inventory_;
    inv.Lock();
    // The list sums up whatever the inventory holds after it; a failed rebuild holds no chip.
    static_cast<void>(inv.Refresh());
    inv.Unlock();
    if (NeedsRebuild(is_built_, &last_event_count_)) {
        generation_ = NextGeneration(generation_);
        if (!Build()) generation_ = 0;
    }
    return generation_;
}

bool CProcessorCollectionList::HasChanged(std::uint32_t& held) {
    const std::uint32_t current = Refresh();
    if (current == held) return false;
    held = current;
    return true;
}

bool CProcessorCollectionList::Build() {
    CProcessorInventory& inv = *inventory_;
    inv.Lock();
    records_.clear();
    // Stays false until the new record is in place, so an exception on the way does not leave the
    // emptied list marked as built.
    is_built_ = false;

    CProcessorCollectionRecord record;
    record.InstanceID = kCollectionInstanceId;
    record.ElementName = L"ZR_ProcessorCollection";
    record.Caption = DisplayText(text_id::kCollectionCaption);
    record.Description = DisplayText(text_id::kCollectionDescription);

    std::vector<std::uint16_t> first_states;
    for (std::size_t i = 0; i < inv.ChipCount(); ++i) {
        const CProcessorChipRecord& chip = inv.GetChip(i);
        // A chip record always carries a status; an empty one counts as unknown.
        first_states.push_back(chip.OperationalStatus.empty() ? 0 : chip.OperationalStatus.front());
    }
    inv.Unlock();

    std::uint16_t a = AggregateStatus(first_states);
    const unsigned text = AggregateText(a);
    // A code 7 has no text, so it is stored as 0 and the number agrees with the text beside it.
    if (text == text_id::kAggregateUnknown) a = 0;
    record.GroupOperationalStatus = {a};
    record.GroupStatusDescriptions = {DisplayText(text)};
    records_.push_back(std::move(record));
    is_built_ = true;
    return true;
}

}  // namespace zr::inventory
