// The compiled repository's reader over any payload, sealed with a valid marker, length and
// checksum so that the reader's own checks of counts, sizes and class references are what is met;
// what it accepts is then decoded whole, as a compile's copy decodes it.
#include <cstdint>
#include <string_view>

#include "host/repository/repository_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string file =
        zr::host::SealRepositoryCache(std::string_view(reinterpret_cast<const char*>(data), size));
    zr::host::RepositoryData repository;
    if (zr::host::DecodeRepositoryCache(file, {}, &repository)) {
        const zr::host::RepositoryData decoded = repository;
        static_cast<void>(decoded);
    }
    return 0;
}
