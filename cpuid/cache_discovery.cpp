/*
 * Builds a list of cache descriptors from CPUID leaves. EnumerateCaches empties the list, reads
 * the vendor name and the highest supported leaves, and hands over to one of three readers: the
 * extended leaves for AMD, leaf 4 for Intel, or leaf 2 where an Intel processor has no leaf 4. The
 * readers turn packed register fields into sizes, line lengths and local type and associativity
 * codes, and append to the same list. For another vendor it stays empty.
 */
#include "cpuid/cache_discovery.h"

#include <array>
#include <cstdint>

#include "platform/cpuid.h"
#include "platform/little_endian_reader.h"

namespace zr::cpuid {
namespace {

using zr::platform::Cpuid;
using zr::platform::CpuidRegisters;

constexpr std::uint16_t kTypeInstruction = 2;
constexpr std::uint16_t kTypeData = 3;
constexpr std::uint16_t kTypeUnified = 4;
constexpr std::uint16_t kTypeUnknown = 0;

// These are codes, not numbers of ways: eight ways is 6, and fully associative, 5, sits between
// four and eight ways. Convert a count or a CPUID field through one of the functions below before
// storing it.
constexpr std::uint16_t kAssocOther = 1;
constexpr std::uint16_t kAssocDirect = 2;
constexpr std::uint16_t kAssocTwoWay = 3;
constexpr std::uint16_t kAssocFourWay = 4;
constexpr std::uint16_t kAssocFully = 5;
constexpr std::uint16_t kAssocEightWay = 6;
constexpr std::uint16_t kAssocSixteenWay = 7;

// Takes bits low to high, both included, and moves them down to bit 0: Bits(0x40020140, 16, 23) is
// 0x02. The full width has its own mask because shifting a 32-bit value by 32 is undefined.
constexpr std::uint32_t Bits(std::uint32_t value, unsigned low, unsigned high) {
    const unsigned width = high - low + 1;
    const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return (value >> low) & mask;
}

// Leaf 0 spreads the twelve name characters over EBX, EDX and ECX in that order, so ECX is
// compared with the last four.
bool VendorIs(const CpuidRegisters& leaf0, const char (&text)[13]) {
    const zr::platform::LittleEndianReader name(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), 12));
    return leaf0.ebx == name.U32(0) && leaf0.edx == name.U32(4) && leaf0.ecx == name.U32(8);
}

// Leaf 0x80000005 associativity byte.
std::uint16_t AmdL1Associativity(std::uint32_t code) {
    switch (code) {
        case 0x01:
            return kAssocDirect;
        case 0xFF:
            return kAssocFully;
        case 0x02:
            return kAssocTwoWay;
        case 0x04:
            return kAssocFourWay;
        case 0x08:
            return kAssocEightWay;
        case 0x10:
            return kAssocSixteenWay;
        default:
            return kAssocOther;
    }
}

// Leaf 0x80000006 associativity nibble.
std::uint16_t AmdL2Associativity(std::uint32_t code) {
    switch (code) {
        case 0x1:
            return kAssocDirect;
        case 0xF:
            return kAssocFully;
        case 0x2:
            return kAssocTwoWay;
        case 0x4:
            return kAssocFourWay;
        case 0x6:
            return kAssocEightWay;
        case 0x8:
            return kAssocSixteenWay;
        default:
            return kAssocOther;
    }
}

// Both L1 registers share one layout, so the caller supplies the type. For 0x40020140 the line is
// 0x40 = 64 bytes, the associativity byte 0x02 gives kAssocTwoWay and the top byte 0x40 means 64
// KB.
CacheDescriptor AmdL1(std::uint32_t reg, std::uint16_t type) {
    CacheDescriptor d;
    d.CacheType = type;
    d.Level = 1;
    d.LineSize = Bits(reg, 0, 7);
    d.SizeKB = Bits(reg, 24, 31);
    d.Associativity = AmdL1Associativity(Bits(reg, 16, 23));
    d.SharedBy = 1;
    return d;
}

void EnumerateAmd(std::uint32_t max_extended, std::vector<CacheDescriptor>* caches) {
    if (max_extended >= 0x80000005u) {
        const CpuidRegisters l1 = Cpuid(0x80000005u, 0);
        caches->push_back(AmdL1(l1.ecx, kTypeData));
        caches->push_back(AmdL1(l1.edx, kTypeInstruction));
    }
    if (max_extended >= 0x80000006u) {
        const CpuidRegisters l23 = Cpuid(0x80000006u, 0);
        CacheDescriptor l2;
        l2.CacheType = kTypeUnified;
        l2.Level = 2;
        // ECX 0x02006140 reads as 64-byte lines, nibble 6 for eight ways and 0x0200 = 512 KB.
        l2.LineSize = Bits(l23.ecx, 0, 7);
        l2.SizeKB = Bits(l23.ecx, 16, 31);
        l2.Associativity = AmdL2Associativity(Bits(l23.ecx, 12, 15));
        l2.SharedBy = 1;
        caches->push_back(l2);
        // The field counts 512 KB units of the whole package.
        if (Bits(l23.edx, 18, 31) != 0) {
            CacheDescriptor l3;
            l3.CacheType = kTypeUnified;
            l3.Level = 3;
            l3.LineSize = Bits(l23.edx, 0, 7);
            // A field of 16 becomes 16 * 512 = 8192 KB.
            l3.SizeKB = Bits(l23.edx, 18, 31) * 512u;
            l3.Associativity = AmdL2Associativity(Bits(l23.edx, 12, 15));
            l3.SharedBy = 1;
            caches->push_back(l3);
        }
    }
}

std::uint16_t Leaf4Type(std::uint32_t type) {
    switch (type) {
        case 1:
            return kTypeData;
        case 2:
            return kTypeInstruction;
        case 3:
            return kTypeUnified;
        default:
            return kTypeUnknown;
    }
}

// Only the listed counts have a code of their own; others, such as the 6 and 12 ways found in
// kLeaf2Table, become kAssocOther.
std::uint16_t WaysAssociativity(std::uint32_t ways) {
    switch (ways) {
        case 2:
            return kAssocTwoWay;
        case 4:
            return kAssocFourWay;
        case 8:
            return kAssocEightWay;
        case 16:
            return kAssocSixteenWay;
        default:
            return kAssocOther;
    }
}

void EnumerateLeaf4(std::vector<CacheDescriptor>* caches) {
    // A type field of 0 ends the list. Real processors stop within a handful of sub-leaves; the
    // bound keeps a hypervisor or dump that never reports the end from hanging the rebuild.
    constexpr std::uint32_t kMaxSubLeaves = 64;
    for (std::uint32_t n = 0; n < kMaxSubLeaves; ++n) {
        const CpuidRegisters r = Cpuid(4, n);
        const std::uint32_t type = Bits(r.eax, 0, 4);
        if (type == 0) break;
        CacheDescriptor d;
        d.CacheType = Leaf4Type(type);
        d.Level = static_cast<std::uint16_t>(Bits(r.eax, 5, 7));
        d.SharedBy = static_cast<std::uint16_t>(Bits(r.eax, 14, 25) + 1);
        // CPUID stores these counts less one, hence the + 1. EBX 0x01C0003F with ECX 63 gives
        // 64-byte lines, 1 partition, 8 ways and 64 sets; 1 * 8 * 64 * 64 = 32768 bytes, and the
        // shift by 10 makes that 32 KB.
        const std::uint32_t line = Bits(r.ebx, 0, 11) + 1;
        const std::uint32_t partitions = Bits(r.ebx, 12, 21) + 1;
        const std::uint32_t ways = Bits(r.ebx, 22, 31) + 1;
        const std::uint32_t sets = r.ecx + 1;
        d.LineSize = line;
        d.SizeKB = (partitions * ways * sets * line) >> 10;
        d.Associativity = Bits(r.eax, 9, 9) != 0 ? kAssocFully : WaysAssociativity(ways);
        caches->push_back(d);
    }
}

struct Leaf2Entry {
    std::uint8_t descriptor;
    std::uint8_t kind;  // 1 L1 instruction, 2 L1 data, 3 L2 unified, 4 L3 unified
    std::uint8_t ways;
    std::uint8_t line_size;
    std::uint32_t size_kb;
};

constexpr std::array<Leaf2Entry, 45> kLeaf2Table{{
    {0x06, 1, 4, 32, 8},     {0x08, 1, 4, 32, 16},    {0x0A, 2, 2, 32, 8},      {0x0C, 2, 4, 32, 16},
    {0x22, 4, 4, 64, 512},   {0x23, 4, 8, 64, 1024},  {0x25, 4, 8, 64, 2048},   {0x29, 4, 8, 64, 4096},
    {0x2C, 2, 8, 64, 32},    {0x30, 1, 8, 64, 32},    {0x39, 3, 4, 64, 128},    {0x3A, 3, 6, 64, 192},
    {0x3B, 3, 2, 64, 128},   {0x3C, 3, 4, 64, 256},   {0x3D, 3, 6, 64, 384},    {0x3E, 3, 4, 64, 512},
    {0x41, 3, 4, 32, 128},   {0x42, 3, 4, 32, 256},   {0x43, 3, 4, 32, 512},    {0x44, 3, 4, 32, 1024},
    {0x45, 3, 4, 32, 2048},  {0x46, 4, 4, 64, 4096},  {0x47, 4, 8, 64, 8192},   {0x49, 4, 16, 64, 4096},
    {0x4A, 4, 12, 64, 6144}, {0x4B, 4, 16, 64, 8192}, {0x4C, 4, 12, 64, 12288}, {0x4D, 4, 16, 64, 16384},
    {0x60, 2, 8, 64, 16},    {0x66, 2, 4, 64, 8},     {0x67, 2, 4, 64, 16},     {0x68, 2, 4, 64, 32},
    {0x78, 3, 4, 64, 1024},  {0x79, 3, 8, 64, 128},   {0x7A, 3, 8, 64, 256},    {0x7B, 3, 8, 64, 512},
    {0x7C, 3, 8, 64, 1024},  {0x7D, 3, 8, 64, 2048},  {0x7F, 3, 2, 64, 512},    {0x82, 3, 8, 32, 256},
    {0x83, 3, 8, 32, 512},   {0x84, 3, 8, 32, 1024},  {0x85, 3, 8, 32, 2048},   {0x86, 3, 4, 64, 512},
    {0x87, 3, 8, 64, 1024},
}};

// Kinds 1 and 2 are both level 1, 3 is level 2 and 4 is level 3. The row {0x2C, 2, 8, 64, 32}
// becomes a 32 KB L1 data cache with 64-byte lines and kAssocEightWay. The table has no sharing
// column, so SharedBy is 1.
CacheDescriptor FromLeaf2Entry(const Leaf2Entry& e) {
    CacheDescriptor d;
    d.CacheType = e.kind == 1 ? kTypeInstruction : e.kind == 2 ? kTypeData : kTypeUnified;
    d.Level = e.kind <= 2 ? 1 : e.kind == 3 ? 2 : 3;
    d.LineSize = e.line_size;
    d.SizeKB = e.size_kb;
    d.Associativity = WaysAssociativity(e.ways);
    d.SharedBy = 1;
    return d;
}

void EnumerateLeaf2(std::vector<CacheDescriptor>* caches) {
    const CpuidRegisters r = Cpuid(2, 0);
    // The leaf is executed just once, so only a repeat count of 1 is handled; with another count
    // nothing is added.
    if (Bits(r.eax, 0, 7) != 1) return;
    std::vector<std::uint8_t> bytes;
    auto collect = [&](std::uint32_t reg, unsigned highest, unsigned lowest) {
        // The decrement sits in the test so that the unsigned index can reach 0: with highest 3
        // and lowest 0 the body sees 3, 2, 1, 0.
        for (unsigned b = highest + 1; b-- > lowest;) {
            const auto byte = static_cast<std::uint8_t>(Bits(reg, b * 8, b * 8 + 7));
            if (byte != 0) bytes.push_back(byte);
        }
    };
    collect(r.eax, 3, 1);  // byte 0 is the repeat count
    for (std::uint32_t reg : {r.ebx, r.ecx, r.edx}) {
        // A set top bit marks a register without valid descriptors.
        if (Bits(reg, 31, 31) == 0) collect(reg, 3, 0);
    }
    // Bytes without a row are ignored, and a descriptor that occurs twice is appended twice.
    for (std::uint8_t byte : bytes) {
        for (const Leaf2Entry& e : kLeaf2Table) {
            if (e.descriptor == byte) caches->push_back(FromLeaf2Entry(e));
        }
    }
}

}  // namespace

bool EnumerateCaches(std::vector<CacheDescriptor>* caches) {
    caches->clear();
    const CpuidRegisters leaf0 = Cpuid(0, 0);
    const std::uint32_t max_basic = leaf0.eax;
    // Leaf 1 is executed as the discovery always has; nothing of it is used.
    static_cast<void>(Cpuid(1, 0));
    const std::uint32_t max_extended = Cpuid(0x80000000u, 0).eax;

    if (VendorIs(leaf0, "AuthenticAMD")) {
        EnumerateAmd(max_extended, caches);
    } else if (VendorIs(leaf0, "GenuineIntel")) {
        // Leaf 4 gives the geometry itself, leaf 2 only descriptor bytes to look up. Leaf 2 is not
        // tried when leaf 4 exists but yields no entry.
        if (max_basic >= 4) {
            EnumerateLeaf4(caches);
        } else if (max_basic >= 2) {
            EnumerateLeaf2(caches);
        }
    }
    return true;
}

}  // namespace zr::cpuid
