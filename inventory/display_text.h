// The module's display texts that the inventory builders use, by string-table number.
#pragma once

#include <string>

#include "platform/text.h"
#include "wmi/property_helpers.h"

namespace zr::inventory {

namespace text_id {
inline constexpr unsigned kUnknown = 104;
inline constexpr unsigned kCollectionCaption = 114;
inline constexpr unsigned kCollectionDescription = 115;
inline constexpr unsigned kAggregateOk = 116;
inline constexpr unsigned kAggregateDegraded = 117;
inline constexpr unsigned kAggregatePredictedFail = 118;
inline constexpr unsigned kAggregateFailed = 119;
inline constexpr unsigned kAggregateOther = 120;
inline constexpr unsigned kAggregateStopped = 121;
inline constexpr unsigned kAggregateUnknown = 122;
inline constexpr unsigned kFamily = 124;
inline constexpr unsigned kModel = 125;
inline constexpr unsigned kStepping = 126;
inline constexpr unsigned kModelStepping = 131;
inline constexpr unsigned kSlotSocket = 132;
inline constexpr unsigned kStatusOk = 133;
inline constexpr unsigned kDisabledByUser = 134;
inline constexpr unsigned kDisabledByBios = 135;
inline constexpr unsigned kStatusUnknown = 136;
inline constexpr unsigned kPredictedToFail = 137;
inline constexpr unsigned kMHz = 142;
inline constexpr unsigned kGHz = 143;
inline constexpr unsigned kCapabilities = 146;
inline constexpr unsigned kUnifiedCache = 148;
inline constexpr unsigned kDataCache = 149;
inline constexpr unsigned kInstructionCache = 150;
inline constexpr unsigned kInSlot = 151;
inline constexpr unsigned kInSocket = 152;
inline constexpr unsigned kInSlotSocket = 153;
}  // namespace text_id

inline std::wstring DisplayText(unsigned id) {
    return zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, id);
}

// A package, core or thread number (they count from 1) as %d writes it, as a piece of a joined text.
inline zr::platform::DecimalText NumberText(int number) {
    return zr::platform::DecimalText(static_cast<unsigned>(number));
}

// A display text that is a format, filled with the arguments; only the result is kept.
template <typename... Args>
std::wstring FormatDisplayText(unsigned id, Args... args) {
    zr::wmi::ResourceText format;
    zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, id, &format);
    return zr::platform::FormatW(format.c_str(), args...);
}

}  // namespace zr::inventory
