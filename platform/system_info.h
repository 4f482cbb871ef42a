// Local time, the Windows directory, the computer name and the processor architecture.
#pragma once

#include <memory>
#include <string>

#include "platform/win_types.h"

#ifndef _WIN32
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
void GetLocalTime(LPSYSTEMTIME time);

// "C:\Windows" (which maps onto ROOT/drive_c/Windows). Returns the length without the NUL, or
// the needed size including the NUL when the buffer is too small; 0 on failure.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNameDnsDomain = 2,
    ComputerNameDnsFullyQualified = 3,
    ComputerNamePhysicalNetBIOS = 4,
    ComputerNamePhysicalDnsHostname = 5,
    ComputerNamePhysicalDnsDomain = 6,
    ComputerNamePhysicalDnsFullyQualified = 7,
};
// size in characters: in, the buffer's capacity; out, the length without the NUL. When the buffer
// is too small: FALSE, ERROR_MORE_DATA, and *size the needed count including the NUL.
// The NetBIOS name is the host name cut at the first '.', upper-cased, at most 15 characters.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, DWORD* size);

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;
// The stand-in fills the architecture, the page size and the processor count; the rest reads 0.
struct SYSTEM_INFO {
    union {
        DWORD dwOemId;
        __extension__ struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    std::uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
// The architecture of the operating system.
void GetNativeSystemInfo(LPSYSTEM_INFO info);
#endif  // _WIN32

namespace zr::platform {

// Test seams. While an override lives, the calls above answer from it.
class ComputerNameSource {
  public:
    virtual ~ComputerNameSource() = default;
    // False (with the Win32 error in *error) when the name of that format cannot be obtained.
    virtual bool Get(COMPUTER_NAME_FORMAT format, std::wstring* name, DWORD* error) = 0;
};
class ScopedComputerNameOverride {
  public:
    explicit ScopedComputerNameOverride(ComputerNameSource* source);
    ~ScopedComputerNameOverride();
    ScopedComputerNameOverride(const ScopedComputerNameOverride&) = delete;
    ScopedComputerNameOverride& operator=(const ScopedComputerNameOverride&) = delete;

  private:
    ComputerNameSource* previous_;
};

class ScopedArchitectureOverride {
  public:
    explicit ScopedArchitectureOverride(WORD architecture);
    ~ScopedArchitectureOverride();
    ScopedArchitectureOverride(const ScopedArchitectureOverride&) = delete;
    ScopedArchitectureOverride& operator=(const ScopedArchitectureOverride&) = delete;

  private:
    int previous_;
};

}  // namespace zr::platform
