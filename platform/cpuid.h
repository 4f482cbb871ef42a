// The processor identification instruction: the real one on x86 and x86-64, or a replay of a
// dump in the text form of `cpuid -r -1` when one is configured. Leaves missing from a dump read
// as zeros; on other processors every leaf reads as zeros.
#pragma once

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

// Replays the dump file for every later call in this process (--cpuid FILE). False with a
// message (file and line) when the file cannot be read or a line does not parse.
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
