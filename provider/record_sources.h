// What a provider reads its records from: the processor inventory, the collection list, or a list
// object of its own. The module hands every provider object its environment through the class
// factory; tests hand over list objects of their own making.
#pragma once

#include "inventory/record_views.h"

namespace zr::provider {

using zr::inventory::ICollectionListView;
using zr::inventory::IGenerationSource;
using zr::inventory::IInventoryView;

// The record sources of one provider object (not owned; they outlive it).
struct ProviderEnvironment {
    IInventoryView* inventory = nullptr;
    ICollectionListView* collections = nullptr;
};

}  // namespace zr::provider
