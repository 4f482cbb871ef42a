/*
 * Holds the display texts and appends them to a caller's resource list as string-table blocks. The
 * blocks are built from kStrings on the first call and kept in static storage, because the
 * appended entries only point to their bytes. Later calls append entries over the same blocks.
 */
#include <cstdint>
#include <string_view>
#include <vector>

#include "module/resources.h"
#include "platform/resources.h"

namespace zr::module {
namespace {

struct StringEntry {
    unsigned id;
    std::wstring_view text;
};

// Display texts of language 1033.
constexpr StringEntry kStrings[] = {
    {104, L"Unknown"},
    {114, L"Processor Package Collection"},
    {115, L"A collection of processor packages with group aggregate status"},
    {116, L"Aggregate Processor Package status OK"},
    {117, L"Aggregate Processor Package status degraded"},
    {118, L"Aggregate Processor Package status predicted to fail"},
    {119, L"Aggregate Processor Package status failed"},
    {120, L"Aggregate Processor Package status other"},
    {121, L"Aggregate Processor Package status stopped"},
    {122, L"Aggregate Processor Package status unknown"},
    {124, L"Family"},
    {125, L"Model"},
    {126, L"Stepping"},
    {131, L"Model %d Stepping %d"},
    {132, L"Slot: %d Socket: %d"},
    {133, L"Processor-module status OK"},
    {134, L"Processor-module in %s disabled by User via BIOS Setup"},
    {135, L"Processor-module in %s disabled By BIOS (POST Error)"},
    {136, L"Processor-module status unknown."},
    {137, L"Processor-module is degraded, it is predicted to Fail"},
    {142, L"MHz"},
    {143, L"GHz"},
    {146, L"Processor Capabilities"},
    {148, L"Level %d Unified Cache"},
    {149, L"Level %d Data Cache"},
    {150, L"Level %d Instruction Cache"},
    {151, L"Processor in slot %d"},
    {152, L"Processor in socket %d"},
    {153, L"Processor in slot %d socket %d"},
};

constexpr LANGID kLanguage = 1033;

// Low byte first: the unit 0x004D is stored as 4D 00.
void AppendUnit(std::vector<std::uint8_t>* out, std::uint16_t unit) {
    out->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Blocks of 16 entries, each entry a 16-bit length and that many UTF-16 units, as the resource
// compiler lays out a string table; entry `id` lives in block id / 16 + 1 at position id % 16.
std::vector<std::vector<std::uint8_t>> BuildBlocks(std::vector<unsigned>* block_ids) {
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const StringEntry& first : kStrings) {
        // Id 131 gives 131 / 16 + 1 = 9, position 3. The ids of kStrings, 104 to 153, fall into
        // blocks 7, 8, 9 and 10.
        unsigned block = first.id / 16 + 1;
        bool seen = false;
        for (unsigned b : *block_ids) seen = seen || b == block;
        if (seen) continue;
        std::vector<std::uint8_t> data;
        // All 16 positions are written, used or not, since a reader finds a text by stepping over
        // the lengths before it. Block 7 holds only id 104, "Unknown": 16 lengths and 7 characters
        // make 23 units, 46 bytes.
        for (unsigned pos = 0; pos < 16; ++pos) {
            unsigned id = (block - 1) * 16 + pos;
            std::wstring_view text;
            for (const StringEntry& e : kStrings) {
                // The search runs on after a match, so if an id were listed twice the later text
                // would win.
                if (e.id == id) text = e.text;
            }
            AppendUnit(&data, static_cast<std::uint16_t>(text.size()));
            for (wchar_t c : text)
                AppendUnit(&data, static_cast<std::uint16_t>(c));  // all texts are in the BMP
        }
        // The id and its data are pushed together, so that index i means the same block in both
        // vectors.
        block_ids->push_back(block);
        blocks.push_back(std::move(data));
    }
    return blocks;
}

}  // namespace

// Appends the string table blocks to a resource list; the data lives for the process.
void AppendStringTable(std::vector<ZrResourceEntry>* entries) {
    // Declared before blocks, whose initialiser fills it. That initialiser runs once, so the ids
    // are not appended again on later calls.
    static std::vector<unsigned> block_ids;
    static const std::vector<std::vector<std::uint8_t>> blocks = BuildBlocks(&block_ids);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        entries->push_back(ZrResourceEntry{6, nullptr, block_ids[i], nullptr, kLanguage, blocks[i].data(),
                                           static_cast<std::uint32_t>(blocks[i].size())});
    }
}

}  // namespace zr::module
