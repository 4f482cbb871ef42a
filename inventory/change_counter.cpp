#include "inventory/change_counter.h"

#include "platform/registry.h"

namespace zr::inventory {
namespace {

constexpr REGSAM kCounterAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

bool OpenCounterKey(HKEY* key) {
    DWORD disposition = 0;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProcIndicationKey, 0, nullptr, REG_OPTION_VOLATILE,
                           kCounterAccess, nullptr, key, &disposition) == ERROR_SUCCESS;
}

}  // namespace

std::uint32_t ReadProcessorEventCounter() {
    HKEY key = nullptr;
    if (!OpenCounterKey(&key)) return 0;
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, kProcessorEventValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        value = 0;
    }
    RegCloseKey(key);
    return value;
}

bool NeedsRebuild(bool is_built, std::uint32_t* last_event_count) {
    if (!is_built) return true;
    const std::uint32_t counter = ReadProcessorEventCounter();
    if (counter == 0) return true;
    if (counter == *last_event_count) return false;
    *last_event_count = counter;
    return true;
}

std::uint32_t NextGeneration(std::uint32_t generation) {
    return generation <= 1 ? 2 : generation + 1;
}

bool BumpProcessorEventCounter() {
    HKEY key = nullptr;
    if (!OpenCounterKey(&key)) return false;
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, kProcessorEventValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        value = 0;
    }
    ++value;
    const bool ok = RegSetValueExW(key, kProcessorEventValue, 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

}  // namespace zr::inventory
