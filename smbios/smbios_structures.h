// Access to the structures of the SMBIOS table: the n-th structure of a type with its strings,
// the processor (type 4) entries, the OEM processor record (type 197) and designation numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/little_endian_reader.h"
#include "smbios/smbios_table.h"

namespace zr::smbios {

// Element 0 is the empty string; 1, 2, ... the structure's strings (ANSI code page).
using StringList = std::vector<std::wstring>;

// One type 4 structure: the first min(length, 48) bytes of its formatted area (the rest 0), and
// its strings. 48 bytes reach Thread Count 2 (0x2E), which packages above 255 threads need.
struct SmbiosProcessorEntry {
    std::array<std::uint8_t, 48> formatted{};
    StringList strings{L""};

    std::uint8_t Byte(std::size_t offset) const { return offset < formatted.size() ? formatted[offset] : 0; }
    std::uint16_t Word(std::size_t offset) const {
        return zr::platform::LittleEndianReader(formatted).U16(offset).value_or(0);
    }
    std::uint32_t Dword(std::size_t offset) const {
        return zr::platform::LittleEndianReader(formatted).U32(offset).value_or(0);
    }
    std::uint8_t Length() const { return formatted[1]; }
    std::uint16_t Handle() const { return Word(2); }

    // The counts, with the 16-bit fields used where the 8-bit one is 0xFF and the structure is
    // long enough for its 16-bit twin; 0 where the structure is too short for the 8-bit field
    // (core count needs length 0x24, thread count 0x26; core enabled has no length test), and 0
    // for the twin's reserved value 0xFFFF.
    std::uint16_t CoreCount() const;
    std::uint16_t CoreEnabled() const;
    std::uint16_t ThreadCount() const;
};

// Type 4 offsets.
inline constexpr std::size_t kProcSocketDesignation = 0x04;
inline constexpr std::size_t kProcType = 0x05;
inline constexpr std::size_t kProcFamily = 0x06;
inline constexpr std::size_t kProcManufacturer = 0x07;
inline constexpr std::size_t kProcSignature = 0x08;
inline constexpr std::size_t kProcExternalClock = 0x12;
inline constexpr std::size_t kProcMaxSpeed = 0x14;
inline constexpr std::size_t kProcCurrentSpeed = 0x16;
inline constexpr std::size_t kProcStatus = 0x18;
inline constexpr std::size_t kProcUpgrade = 0x19;
inline constexpr std::size_t kProcPartNumber = 0x22;
inline constexpr std::size_t kProcCoreCount = 0x23;
inline constexpr std::size_t kProcCoreEnabled = 0x24;
inline constexpr std::size_t kProcThreadCount = 0x25;
inline constexpr std::size_t kProcCoreCount2 = 0x2A;
inline constexpr std::size_t kProcCoreEnabled2 = 0x2C;
inline constexpr std::size_t kProcThreadCount2 = 0x2E;
inline constexpr std::uint8_t kStatusPopulated = 0x40;
inline constexpr std::uint8_t kTypeCentralProcessor = 3;

// The OEM processor record (type 197): the first 12 bytes.
struct OemProcessorRecord {
    std::array<std::uint8_t, 12> bytes{};
    std::uint8_t ChipId() const { return bytes[6]; }
    bool Bootstrap() const { return (bytes[7] & 1) != 0; }
    std::uint8_t Slot() const { return bytes[8]; }
    std::uint8_t Socket() const { return bytes[9]; }
};

// The walk over the bytes of a structure table, wherever they come from. It stops at the first
// structure that does not lie wholly inside the table.
// capacity: in, the buffer size; out, bytes copied.
bool FindStructureIn(std::span<const std::uint8_t> table, std::uint8_t type, std::uint16_t n,
                     std::uint8_t* buffer, std::uint8_t* capacity, StringList* strings);
// Every type 4 structure, in table order.
void ProcessorEntriesIn(std::span<const std::uint8_t> table, std::vector<SmbiosProcessorEntry>* entries);
bool FindOemProcessorRecordIn(std::span<const std::uint8_t> table, std::uint16_t handle,
                              OemProcessorRecord* record, StringList* strings);

// The same over a table source: loaded on first use, walked under its table mutex.
bool FindStructure(CSmbiosTable& table, std::uint8_t type, std::uint16_t n, std::uint8_t* buffer,
                   std::uint8_t* capacity, StringList* strings);
std::wstring GetString(std::uint8_t index, const StringList& strings);
// False only when no table could be loaded.
bool LoadProcessorEntries(CSmbiosTable& table, std::vector<SmbiosProcessorEntry>* entries);
bool FindOemProcessorRecord(CSmbiosTable& table, std::uint16_t handle, OemProcessorRecord* record,
                            StringList* strings);
bool ParseDesignationNumber(const std::wstring& text, const std::wstring& keyword, std::uint8_t* number);

}  // namespace zr::smbios
