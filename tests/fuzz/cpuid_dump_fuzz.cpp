// CPUID dumps: any file taken as a dump (as zrwmi --cpuid does) and replayed as the processor's answers, and
// the caches discovered from it.
#include <cstdint>
#include <fstream>
#include <vector>

#include "cpuid/cache_discovery.h"
#include "platform/cpuid.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    static const std::string file = zr::fuzz::ProcessRoot() + "/dump.raw";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string error;
    if (!zr::platform::UseCpuidDump(file, &error)) return 0;
    std::vector<zr::cpuid::CacheDescriptor> caches;
    static_cast<void>(zr::cpuid::EnumerateCaches(&caches));
    return 0;
}
