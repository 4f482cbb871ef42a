// The processor identification instruction: the real one on x86 and x86-64, or a replay of a
// dump in the text form of `cpuid -r -1` when one is configured. Leaves missing from a dump read
// as zeros; on other processors every leaf reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zr::platform {

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t sub_leaf);

// The most a dump file may hold (a dump of hundreds of processors is a few MiB).
inline constexpr std::size_t kMaxCpuidDumpBytes = std::size_t{16} << 20;

// Replays the dump file for every later call in this process (--cpuid FILE). False with a
// message (file and line) when the file cannot be read (a folder, more than kMaxCpuidDumpBytes),
// a line does not parse, or it holds no leaf line at all.
[[nodiscard]] bool UseCpuidDump(const std::string& posix_path, std::string* error);
// Back to the real instruction.
void UseRealCpuid();

// Test seam: answers from a dump given as text while the object lives.
class ScopedCpuidDump {
  public:
    explicit ScopedCpuidDump(const std::string& dump_text);
    ~ScopedCpuidDump();
    ScopedCpuidDump(const ScopedCpuidDump&) = delete;
    ScopedCpuidDump& operator=(const ScopedCpuidDump&) = delete;
};

}  // namespace zr::platform
