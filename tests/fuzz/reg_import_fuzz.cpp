// .reg files: any bytes imported into the registry of a fresh machine root.
#include <cstdint>
#include <fstream>

#include "platform/registry.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const std::string base = zr::fuzz::ProcessRoot();
    // Each input meets a registry of its own, so earlier inputs do not grow the hives.
    static unsigned count = 0;
    const std::string root = base + "/r" + std::to_string(count++ % 2);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root);
    zr::platform::SetMachineRoot(root);
    const std::string file = root + "/input.reg";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    zr::platform::RegFileError error;
    static_cast<void>(zr::platform::RegImportFile(file, &error));
    return 0;
}
