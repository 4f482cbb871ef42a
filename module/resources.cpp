/*
 * Packs the module's texts into string-table blocks and lists them, with the registration script
 * and the type library, as resource entries. The list is built once, on the first request, and the
 * same address is handed out from then on. Entries hold pointers into the blocks and the included
 * byte arrays, so the blocks come first and neither list may change afterwards.
 */
#include "module/resources.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zr::module {

namespace {

struct StringEntry {
    unsigned id;
    std::wstring_view text;
};

// kStrings, kRegistryScript and kTypeLibrary, made from module_resources.rc.
#include "module/module_resources.inc"

constexpr LANGID kLanguage = 1033;

void AppendUnit(std::vector<std::uint8_t>* out, std::uint16_t unit) {
    out->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Blocks of 16 entries, each entry a 16-bit length and that many UTF-16 units, as the resource
// compiler lays out a string table; entry `id` lives in block id / 16 + 1 at position id % 16.
struct StringBlock {
    unsigned id;
    std::vector<std::uint8_t> data;
};

std::vector<StringBlock> BuildStringBlocks() {
    std::vector<StringBlock> blocks;
    for (const StringEntry& first : kStrings) {
        // An id of 104 falls in block 104 / 16 + 1 = 7, at position 8. The first text of a block
        // builds the whole block; later texts of that block are skipped.
        const unsigned block = first.id / 16 + 1;
        bool seen = false;
        for (const StringBlock& b : blocks) seen = seen || b.id == block;
        if (seen) continue;
        StringBlock built{block, {}};
        for (unsigned pos = 0; pos < 16; ++pos) {
            const unsigned id = (block - 1) * 16 + pos;
            std::wstring_view text;
            for (const StringEntry& e : kStrings) {
                // An id without a text leaves the view empty and is written as length 0, which
                // keeps the later positions of the block in place.
                if (e.id == id) text = e.text;
            }
            AppendUnit(&built.data, static_cast<std::uint16_t>(text.size()));
            for (wchar_t c : text)
                AppendUnit(&built.data, static_cast<std::uint16_t>(c));  // the texts are ASCII
        }
        blocks.push_back(std::move(built));
    }
    return blocks;
}

ZrResourceEntry Typed(const wchar_t* type, std::uintptr_t name, const unsigned char* data, std::size_t size) {
    return ZrResourceEntry{0, type, name, nullptr, kLanguage, data, static_cast<std::uint32_t>(size)};
}

}  // namespace

const ZrModuleResources* ModuleResources() {
    // Must stay static and ahead of entries, whose initialiser stores the data() pointer of each
    // block.
    static const std::vector<StringBlock> blocks = BuildStringBlocks();
    static const std::vector<ZrResourceEntry> entries = [] {
        std::vector<ZrResourceEntry> e;
        for (const StringBlock& block : blocks) {
            e.push_back(ZrResourceEntry{6, nullptr, block.id, nullptr, kLanguage, block.data.data(),
                                        static_cast<std::uint32_t>(block.data.size())});
        }
        // sizeof needs the arrays themselves here; through a pointer it would give the size of the
        // pointer.
        e.push_back(Typed(L"REGISTRY", 101, kRegistryScript, sizeof(kRegistryScript)));
        e.push_back(Typed(L"TYPELIB", 1, kTypeLibrary, sizeof(kTypeLibrary)));
        return e;
    }();
    static const ZrModuleResources resources{entries.data(), static_cast<std::uint32_t>(entries.size())};
    return &resources;
}

void RegisterModuleResourcesForTests() {
    zr::platform::RegisterStaticModule(L"ZRWmiProc.dll", ModuleResources());
}

}  // namespace zr::module
