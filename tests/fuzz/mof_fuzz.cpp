// The MOF compiler over any text, into a fresh copy of the standard namespaces.
#include <cstdint>

#include "host/repository/mof_compiler.h"
#include "host/repository/repository_data.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    static const zr::host::RepositoryData standard = zr::host::RepositoryData::Standard();
    zr::host::RepositoryData repository = standard;
    std::string error;
    static_cast<void>(zr::host::CompileMof(&repository, zr::fuzz::WideText(data, size), "fuzz.mof",
                                           zr::host::kDefaultMofNamespace, &error));
    return 0;
}
