// CPUID: the real instruction, or the replay of a dump in the text form of `cpuid -r -1`:
//    CPU:
//       0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000
// Only the first processor of a dump is replayed; lines other than leaf lines and "CPU" headers
// (such as "(multi-processing synth)") are ignored.
#include "platform/cpuid.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix/cpuid.inc"

namespace zr::platform {
namespace {

using CpuidDump = std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegisters>;

struct CpuidSource {
    std::shared_mutex mutex;
    std::shared_ptr<const CpuidDump> dump;  // null: the real instruction
};

CpuidSource& Source() {
    static CpuidSource source;
    return source;
}

std::shared_ptr<const CpuidDump> CurrentDump() {
    std::shared_lock lock(Source().mutex);
    return Source().dump;
}

std::shared_ptr<const CpuidDump> ExchangeDump(std::shared_ptr<const CpuidDump> dump) {
    std::unique_lock lock(Source().mutex);
    std::swap(Source().dump, dump);
    return dump;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads "0x" and one to eight hex digits at *pos.
[[nodiscard]] bool ReadHex(const std::string& line, std::size_t* pos, std::uint32_t* value) {
    std::size_t p = *pos;
    if (line.compare(p, 2, "0x") != 0 && line.compare(p, 2, "0X") != 0) return false;
    p += 2;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (p < line.size() && std::isxdigit(static_cast<unsigned char>(line[p]))) {
        char c = line[p];
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = (v << 4) | static_cast<std::uint64_t>(d);
        if (++digits > 8) return false;
        ++p;
    }
    if (digits == 0) return false;
    *value = static_cast<std::uint32_t>(v);
    *pos = p;
    return true;
}

[[nodiscard]] bool Expect(const std::string& line, std::size_t* pos, const char* text) {
    std::string_view t(text);
    if (line.compare(*pos, t.size(), t) != 0) return false;
    *pos += t.size();
    return true;
}

void SkipBlanks(const std::string& line, std::size_t* pos) {
    while (*pos < line.size() && IsBlank(line[*pos])) ++*pos;
}

[[nodiscard]] bool ParseLeafLine(const std::string& line, std::size_t pos, std::uint32_t* leaf,
                                 std::uint32_t* sub_leaf, CpuidRegisters* regs) {
    if (!ReadHex(line, &pos, leaf)) return false;
    SkipBlanks(line, &pos);
    if (!ReadHex(line, &pos, sub_leaf) || !Expect(line, &pos, ":")) return false;
    const char* names[] = {"eax=", "ebx=", "ecx=", "edx="};
    std::uint32_t* fields[] = {&regs->eax, &regs->ebx, &regs->ecx, &regs->edx};
    for (int i = 0; i < 4; ++i) {
        SkipBlanks(line, &pos);
        if (!Expect(line, &pos, names[i]) || !ReadHex(line, &pos, fields[i])) return false;
    }
    SkipBlanks(line, &pos);
    return pos == line.size();
}

// Parses a whole dump; on failure *error says which line (counted from 1) and why.
[[nodiscard]] bool ParseDump(std::istream& in, const std::string& file, CpuidDump* dump, std::string* error) {
    std::string line;
    int line_number = 0;
    int processors = 0;
    while (std::getline(in, line)) {
        ++line_number;
        std::size_t pos = 0;
        SkipBlanks(line, &pos);
        if (line.compare(pos, 3, "CPU") == 0 && line.find(':', pos) != std::string::npos) {
            ++processors;
            continue;
        }
        if (line.compare(pos, 2, "0x") != 0) continue;
        if (processors > 1) continue;  // only the first processor is replayed
        std::uint32_t leaf = 0;
        std::uint32_t sub_leaf = 0;
        CpuidRegisters regs;
        if (!ParseLeafLine(line, pos, &leaf, &sub_leaf, &regs)) {
            if (error) {
                *error = file + ":" + std::to_string(line_number) +
                         ": not a CPUID leaf line (expected \"0xLEAF 0xSUB: eax=0x... ebx=0x... ecx=0x... "
                         "edx=0x...\")";
            }
            return false;
        }
        dump->insert_or_assign({leaf, sub_leaf}, regs);
    }
    return true;
}

}  // namespace

CpuidRegisters Cpuid(std::uint32_t leaf, std::uint32_t sub_leaf) {
    std::shared_ptr<const CpuidDump> dump = CurrentDump();
    if (!dump) return RealCpuid(leaf, sub_leaf);
    auto it = dump->find({leaf, sub_leaf});
    return it == dump->end() ? CpuidRegisters{} : it->second;
}

bool UseCpuidDump(const std::string& posix_path, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    error->clear();
    std::string text;
    FileFacts facts;
    if (!ReadFileBounded(posix_path, kMaxCpuidDumpBytes, &text, &facts, error)) {
        *error += " (cannot use it as a CPUID dump)";
        return false;
    }
    std::istringstream in(text);
    auto dump = std::make_shared<CpuidDump>();
    if (!ParseDump(in, posix_path, dump.get(), error)) return false;
    // A file with no leaf line (an empty file, a binary one) would replay zeros for every leaf:
    // a processor that describes nothing, which the file was never meant to say.
    if (dump->empty()) {
        *error =
            posix_path +
            ": no CPUID leaf lines (expected lines such as \"0x00000004 0x00: eax=0x... ebx=0x... ecx=0x... "
            "edx=0x...\", as `cpuid -r -1` writes them)";
        return false;
    }
    ExchangeDump(std::move(dump));
    return true;
}

void UseRealCpuid() {
    ExchangeDump(nullptr);
}

namespace {
// What each live ScopedCpuidDump replaced, innermost last.
std::vector<std::shared_ptr<const CpuidDump>>& ScopedStack() {
    static std::vector<std::shared_ptr<const CpuidDump>> stack;
    return stack;
}
}  // namespace

ScopedCpuidDump::ScopedCpuidDump(const std::string& dump_text) {
    std::istringstream in(dump_text);
    auto dump = std::make_shared<CpuidDump>();
    std::string error;
    if (!ParseDump(in, "<dump text>", dump.get(), &error)) throw std::invalid_argument(error);
    ScopedStack().push_back(ExchangeDump(std::move(dump)));
}

ScopedCpuidDump::~ScopedCpuidDump() {
    ExchangeDump(ScopedStack().back());
    ScopedStack().pop_back();
}

}  // namespace zr::platform
