/*
 * Decides when cached lists are stale by comparing a registry counter with the value a list last
 * saw. Every access creates the volatile key when it is missing; such a key does not survive a
 * restart, after which the counter reads as 0.
 */
#include "inventory/change_counter.h"

#include "platform/registry_key.h"

namespace zr::inventory {
namespace {

constexpr REGSAM kCounterAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

bool OpenCounterKey(zr::platform::RegKey* key) {
    return key->Create(HKEY_LOCAL_MACHINE, kProcIndicationKey, REG_OPTION_VOLATILE, kCounterAccess) ==
           ERROR_SUCCESS;
}

}  // namespace

std::uint32_t ReadProcessorEventCounter() {
    zr::platform::RegKey key;
    if (!OpenCounterKey(&key)) return 0;
    DWORD value = 0;
    // A missing or malformed counter reads as 0: "no usable counter".
    static_cast<void>(key.ReadDword(kProcessorEventValue, &value));
    return value;
}

bool NeedsRebuild(bool is_built, std::uint32_t* last_event_count) {
    // An unbuilt list returns before the counter is read, so last_event_count stays as it was.
    if (!is_built) return true;
    const std::uint32_t counter = ReadProcessorEventCounter();
    // Without a usable counter no change could be noticed, so each call asks for a rebuild.
    if (counter == 0) return true;
    if (counter == *last_event_count) return false;
    *last_event_count = counter;
    return true;
}

std::uint32_t NextGeneration(std::uint32_t generation) {
    return generation <= 1 ? 2 : generation + 1;
}

bool BumpProcessorEventCounter() {
    zr::platform::RegKey key;
    if (!OpenCounterKey(&key)) return false;
    DWORD value = 0;
    // A counter that cannot be read starts again from 1.
    static_cast<void>(key.ReadDword(kProcessorEventValue, &value));
    return key.WriteDword(kProcessorEventValue, value + 1) == ERROR_SUCCESS;
}

}  // namespace zr::inventory
