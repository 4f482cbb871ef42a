// Management log payloads: any RawData bytes in a severe ZR_CommonLogEntry, read back by the
// query for failing packages.
#include <cstdint>
#include <fstream>

#include "inventory/failed_packages.h"
#include "tests/fuzz/fuzz_support.h"

// Writes the input as the MOF text of one log entry, compiles it and runs the query over the
// result. ZrxServices comes first because it starts the host and sets up the process root.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024) return 0;
    static_cast<void>(zr::fuzz::ZrxServices());
    std::string mof =
        "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\ninstance of ZR_CommonLogEntry\n{\n"
        "  RecordNumber = 1;\n  Severity = " +
        std::to_string(size > 0 ? data[0] % 8 : 5) + ";\n";
    // The first byte gives the severity and the rest the list: bytes 13, 1, 255 give Severity = 5
    // and RawData = {1,255}. A single byte leaves RawData out.
    if (size > 1) {
        mof += "  RawData = {";
        for (std::size_t i = 1; i < size; ++i) mof += (i > 1 ? "," : "") + std::to_string(data[i]);
        mof += "};\n";
    }
    mof += "};\n";
    const std::string file = zr::fuzz::ProcessRoot() + "/entry.mof";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << mof;
    std::string error;
    if (FAILED(zr::host::CompileMofFile(file, &error))) return 0;
    zr::inventory::FailedPackageSet failed;
    static_cast<void>(zr::inventory::QueryFailedPackages(&failed));
    return 0;
}
