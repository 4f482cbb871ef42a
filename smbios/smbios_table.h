// The machine's SMBIOS structure table as raw bytes, obtained once from the health driver or, when
// the driver is absent, from WMI's MSSmBios_RawSMBiosTables; or a table whose bytes are given.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/win_types.h"

namespace zr::smbios {

class CSmbiosTable {
  public:
    // The machine's table, loaded on first use.
    CSmbiosTable();
    // A table of the given structure bytes, loaded from the start (dumps, tests).
    explicit CSmbiosTable(std::vector<std::uint8_t> bytes);
    ~CSmbiosTable();
    CSmbiosTable(const CSmbiosTable&) = delete;
    CSmbiosTable& operator=(const CSmbiosTable&) = delete;

    bool IsLoaded() const;
    // True when this attempt produced a table.
    bool LoadTable();
    // One read through the health driver's control request.
    bool ReadPhysicalMemory(std::uint32_t address, std::uint32_t count, std::uint8_t* destination);

    // The table mutex: held for LoadTable and for each structure search.
    void LockTable();
    void UnlockTable();
    // The bytes to walk (only valid while the table mutex is held and a table is loaded): the first
    // table-length bytes that were actually read.
    std::span<const std::uint8_t> Bytes() const;
    // A number of the last LoadTable, unique in the process, so that what is derived from the
    // bytes (the structure index) can tell the table it was made from (read under the mutex).
    std::uint64_t LoadNumber() const { return loads_; }

  private:
    bool LoadFromDriver();
    bool LoadFromWmi();

    bool loaded_ = false;
    bool given_ = false;
    std::vector<std::uint8_t> table_;
    std::uint8_t entry_point_[31] = {};
    std::uint16_t table_length_ = 0;
    std::uint64_t loads_ = 0;
    zr::platform::ScopedHandle table_mutex_;
};

// The health driver's device, its control code and the window it is scanned in.
inline constexpr const wchar_t* kHealthDriverDevice = L"\\\\.\\VkdHlth";
inline constexpr DWORD kReadPhysicalMemoryIoctl = 0x72154;
inline constexpr std::uint32_t kEntryPointWindow = 0xF0000;
inline constexpr std::uint32_t kEntryPointWindowSize = 0x10000;

}  // namespace zr::smbios
