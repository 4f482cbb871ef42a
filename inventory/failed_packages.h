// The packages that the management log reports as failing: entries of ZR_CommonLogEntry above
// warning severity whose raw data names a processor package.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

namespace zr::inventory {

// (slot, socket) of a package.
using FailedPackageKey = std::pair<std::uint8_t, std::uint8_t>;
using FailedPackageSet = std::set<FailedPackageKey>;

// Always true: a log that cannot be reached reports no failing package.
bool QueryFailedPackages(FailedPackageSet* set);

}  // namespace zr::inventory
