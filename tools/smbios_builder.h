// Builds SMBIOS tables for tests and samples: processor structures (type 4), OEM processor records
// (type 197), any raw structure, and the end-of-table structure, in the three forms the system
// reads (a raw table, a `dmidecode --dump-bin` file, a physical-memory image for the health driver).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::tools {

struct ProcessorSpec {
    std::string designation = "CPU 1";
    std::uint8_t processor_type = 3;  // central processor
    std::uint8_t family = 0xB3;
    std::string manufacturer = "Intel";
    std::uint32_t signature = 0x000306F2;
    std::uint16_t external_clock = 100;
    std::uint16_t max_speed = 3600;
    std::uint16_t current_speed = 2400;
    bool populated = true;        // status bit 6
    std::uint8_t cpu_status = 1;  // status bits 0-2
    std::uint8_t upgrade = 0x2B;
    std::string part_number;
    std::uint16_t core_count = 4;  // above 255: 0xFF in the 8-bit field and the 16-bit field set
    std::uint16_t core_enabled = 4;
    std::uint16_t thread_count = 8;
    std::uint8_t length = 0x30;  // 0x1A (2.0), 0x23 (2.3), 0x28 (2.5), 0x2A (2.6), 0x30 (3.0)
};

struct OemProcessorSpec {
    std::uint16_t processor_handle = 0;
    std::uint8_t chip_id = 0;
    std::uint8_t flags = 0;  // bit 0: bootstrap processor
    std::uint8_t slot = 0xFF;
    std::uint8_t socket = 0xFF;
};

class SmbiosTableBuilder {
  public:
    // Handles are given in order from 0x0400 for processors and 0x0C00 for other structures.
    std::uint16_t AddProcessor(const ProcessorSpec& spec);
    std::uint16_t AddOemProcessorRecord(const OemProcessorSpec& spec);
    // A structure from its formatted area (type, length and handle bytes included) and strings.
    void AddRaw(const std::vector<std::uint8_t>& formatted, const std::vector<std::string>& strings);
    void AddEndOfTable();

    std::vector<std::uint8_t> Build() const;  // the structure table alone
    // Entry point (2.x "_SM_", version 2.8 by default) at 0, table at 0x20.
    std::vector<std::uint8_t> BuildDumpBin() const;
    // A 1 MiB physical-memory image: entry point at 0xF0000 + anchor_offset, table at 0x100000 - size.
    std::vector<std::uint8_t> BuildPhysicalMemoryImage(std::uint32_t anchor_offset = 0x100) const;

  private:
    std::vector<std::vector<std::uint8_t>> structures_;
    std::uint16_t next_processor_handle_ = 0x0400;
    std::uint16_t next_other_handle_ = 0x0C00;
};

// The generator's input, one item per line (blank lines and '#' comments ignored):
//   processor designation="CPU 1" family=0xB3 manufacturer="Intel" signature=0x306F2
//             ext=100 max=3600 speed=2400 populated=yes status=1 upgrade=0x2B part="X"
//             cores=8 enabled=8 threads=16 length=0x30
//   oem chip=1 flags=1 slot=1 socket=0xFF        (for the processor just before it)
//   raw type=0x11 bytes=... strings="a","b"
// False with "line N: reason" on a line that does not parse.
bool ParseTableDescription(const std::string& text, SmbiosTableBuilder* builder, std::string* error);

}  // namespace zr::tools
