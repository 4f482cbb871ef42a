// The caches of the executing processor, from the processor identification instruction.
#pragma once

#include <cstdint>
#include <vector>

namespace zr::cpuid {

struct CacheDescriptor {
    std::uint16_t Associativity = 0;
    std::uint16_t CacheType = 0;
    std::uint32_t SizeKB = 0;
    std::uint32_t LineSize = 0;
    std::uint16_t Level = 0;
    std::uint16_t ReadPolicy = 0;
    std::uint16_t WritePolicy = 0;
    std::uint16_t SharedBy = 0;
    friend bool operator==(const CacheDescriptor&, const CacheDescriptor&) = default;
};

// Always true; the list is emptied first.
bool EnumerateCaches(std::vector<CacheDescriptor>* caches);

}  // namespace zr::cpuid
