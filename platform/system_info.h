// Local time, the Windows directory, the computer name and the processor architecture.
#pragma once

#include <memory>
#include <string>

#include "platform/win_types.h"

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
void GetLocalTime(SYSTEMTIME* time);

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
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};
// The architecture of the operating system.
void GetNativeSystemInfo(SYSTEM_INFO* info);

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
