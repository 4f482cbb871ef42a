// The registry change counter that the sibling indication provider bumps on processor events, and
// the generation rule that the inventory and the collection list share.
#pragma once

#include <cstdint>

namespace zr::inventory {

inline constexpr const wchar_t* kProcIndicationKey = L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication";
inline constexpr const wchar_t* kProcessorEventValue = L"ZR_ProcessorEvent";

// The counter, read through the create-or-open call with the volatile option (the key is created
// volatile when missing). 0 when the key cannot be opened or the value is missing.
std::uint32_t ReadProcessorEventCounter();

// Whether a list with this state must be rebuilt: always while not built, and whenever the counter
// is 0 or has moved; a moved counter is stored into last_event_count.
bool NeedsRebuild(bool is_built, std::uint32_t* last_event_count);

// A rebuild's generation: one more than before, where 0 and 1 become 2.
std::uint32_t NextGeneration(std::uint32_t generation);

// What the indication provider does on a processor event: adds one to the counter (creating the
// volatile key and value when missing). False when the key cannot be written.
bool BumpProcessorEventCounter();

}  // namespace zr::inventory
