// The values of the one ZR_ProcessorCollection instance. Every property is always written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::inventory {

inline constexpr const wchar_t* kCollectionInstanceId = L"ZRX:ZR_ProcessorCollection:000";

struct CProcessorCollectionRecord {
    std::wstring InstanceID;  // key
    std::wstring ElementName;
    std::wstring Caption;
    std::wstring Description;
    std::vector<std::uint16_t> GroupOperationalStatus;  // one value: the aggregate status
    std::vector<std::wstring> GroupStatusDescriptions;  // one text for it
};

}  // namespace zr::inventory
