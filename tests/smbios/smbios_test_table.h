// Table sources for tests: one of given structure bytes, for walks that need no machine root, and
// a fresh machine root whose health driver device holds a physical-memory image, with a table
// source that reads it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/services/wmi_host.h"
#include "smbios/smbios_table.h"
#include "tests/support/temp_root.h"
#include "tools/smbios_builder.h"

namespace zr::smbios::test {

// The source tree (this file lies in tests/smbios of it).
inline std::string SourceDir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

inline std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A physical-memory image whose one 2.8 entry point (at 0xF0100) names `table`, which ends the
// image: any read past the table's end would leave the image.
inline std::vector<std::uint8_t> PhysicalMemoryImageOf(const std::vector<std::uint8_t>& table) {
    constexpr std::size_t kAnchor = 0xF0100;
    std::vector<std::uint8_t> image =
        zr::tools::SmbiosTableBuilder().BuildPhysicalMemoryImage(kAnchor - 0xF0000);
    std::fill(image.begin() + kAnchor + 31, image.end(), 0);
    std::copy(table.begin(), table.end(), image.end() - static_cast<std::ptrdiff_t>(table.size()));
    const auto address = static_cast<std::uint32_t>(image.size() - table.size());
    std::uint8_t* ep = &image[kAnchor];
    ep[0x16] = static_cast<std::uint8_t>(table.size() & 0xFF);
    ep[0x17] = static_cast<std::uint8_t>(table.size() >> 8);
    for (int i = 0; i < 4; ++i) ep[0x18 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    const auto checksum = [ep](std::size_t begin, std::size_t count, std::size_t at) {
        ep[at] = 0;
        unsigned sum = 0;
        for (std::size_t i = begin; i < begin + count; ++i) sum += ep[i];
        ep[at] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    };
    checksum(0x10, 15, 0x15);
    checksum(0, 31, 4);
    return image;
}

// Starts the host on `root` with MSSmBios_RawSMBiosTables served from `smbios_file` (the class
// comes from the bundled root\wmi schema). False with a message when that fails.
inline bool StartHostWithTable(const std::string& root, const std::string& smbios_file, std::string* error) {
    zr::host::HostOptions options;
    options.root = root;
    options.smbios_file = smbios_file;
    options.first_use_setup = false;
    if (!zr::host::StartHost(options, error)) return false;
    const std::string mof = SourceDir() + "/schema/wmi.mof";
    if (FAILED(zr::host::CompileMofFile(mof, error))) {
        zr::host::StopHost();
        return false;
    }
    return true;
}

// The structure table that a builder makes, or given bytes; nothing is read beyond them.
class GivenTable {
  public:
    void UseBuilder(const zr::tools::SmbiosTableBuilder& builder) { UseBytes(builder.Build()); }
    void UseBytes(std::vector<std::uint8_t> bytes) {
        table_ = std::make_unique<CSmbiosTable>(std::move(bytes));
    }
    CSmbiosTable& Table() const { return *table_; }

  private:
    std::unique_ptr<CSmbiosTable> table_ = std::make_unique<CSmbiosTable>(std::vector<std::uint8_t>{});
};

class ScopedTestTable {
  public:
    ScopedTestTable() : table_(std::make_unique<CSmbiosTable>()) {}
    ScopedTestTable(const ScopedTestTable&) = delete;
    ScopedTestTable& operator=(const ScopedTestTable&) = delete;

    // Puts the image behind the health driver's device of the root.
    void SetDeviceImage(const std::vector<std::uint8_t>& image) const {
        root_.WriteFile("devices/VkdHlth", AsText(image));
    }
    void UseBuilder(const zr::tools::SmbiosTableBuilder& builder) const {
        SetDeviceImage(builder.BuildPhysicalMemoryImage());
    }
    // Replaces the table source by a fresh one (nothing loaded).
    void Renew() { table_ = std::make_unique<CSmbiosTable>(); }
    const zr::test::TempRoot& Root() const { return root_; }
    CSmbiosTable& Table() const { return *table_; }

  private:
    zr::test::TempRoot root_;
    std::unique_ptr<CSmbiosTable> table_;
};

}  // namespace zr::smbios::test
