#include "smbios/smbios_structures.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "platform/text.h"

namespace zr::smbios {

namespace {

constexpr std::size_t kHeaderSize = 4;

// One whole structure of the table: its formatted area and its string-set.
struct StructureView {
    std::size_t start = 0;
    std::size_t length = 0;       // the formatted area's length byte
    std::size_t strings_end = 0;  // one past the double NUL
};

// The structure at `at` when it lies wholly inside the table; nullopt when the walk would leave
// the table (a length byte below 4, a formatted area or string-set that passes the end).
std::optional<StructureView> StructureAt(std::span<const std::uint8_t> table, std::size_t at) {
    if (at + kHeaderSize > table.size()) return std::nullopt;
    const std::size_t length = table[at + 1];
    if (length < kHeaderSize || at + length > table.size()) return std::nullopt;
    for (std::size_t i = at + length; i + 1 < table.size(); ++i) {
        if (table[i] == 0 && table[i + 1] == 0) return StructureView{at, length, i + 2};
    }
    return std::nullopt;
}

void ReadStrings(std::span<const std::uint8_t> table, const StructureView& s, StringList* strings) {
    strings->assign(1, std::wstring());
    std::size_t i = s.start + s.length;
    const std::size_t last = s.strings_end - 2;  // the first NUL of the double NUL
    while (i < last) {
        const std::size_t begin = i;
        while (i < table.size() && table[i] != 0) ++i;
        if (i == begin) break;
        strings->push_back(zr::platform::AnsiToWide(
            std::string_view(reinterpret_cast<const char*>(table.data() + begin), i - begin)));
        ++i;
    }
}

// Releases the table mutex on every way out of a search.
class TableLock {
  public:
    explicit TableLock(CSmbiosTable& table) : table_(table) { table_.LockTable(); }
    ~TableLock() { table_.UnlockTable(); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    CSmbiosTable& table_;
};

// Loads the table on first use; under the table mutex so that no caller sees a half-made load.
bool EnsureLoaded(CSmbiosTable& table) {
    TableLock lock(table);
    if (!table.IsLoaded()) table.LoadTable();
    return table.IsLoaded();
}

// Where every structure of one loaded table lies, by type, and the first OEM processor record of
// each handle: made once per load, so that a search is a look-up, not a walk from the table's
// start (a table crowded with processors would otherwise cost the square of its size, and the
// OEM records of all its cores the cube).
struct TableIndex {
    const CSmbiosTable* table = nullptr;
    std::uint64_t load = 0;
    std::vector<StructureView> structures;  // in table order, up to where the walk would leave it
    std::array<std::vector<std::uint32_t>, 256> by_type;
    std::unordered_map<std::uint16_t, std::uint32_t> oem_by_handle;
};

constexpr std::uint8_t kOemProcessorType = 197;
constexpr std::size_t kOemHandleOffset = 4;

// Guards the one index, which tables of several sources (tests) may ask for at once; taken
// inside the table mutex and held while the index is read.
std::mutex& IndexMutex() {
    static std::mutex mutex;
    return mutex;
}

void BuildIndex(std::span<const std::uint8_t> table, TableIndex* index) {
    std::size_t at = 0;
    while (at < table.size()) {
        const std::optional<StructureView> s = StructureAt(table, at);
        if (!s) break;
        const auto position = static_cast<std::uint32_t>(index->structures.size());
        index->structures.push_back(*s);
        index->by_type[table[at]].push_back(position);
        // A record too short to hold its handle field names no processor; the first record of a
        // handle is the one that counts.
        const std::optional<std::uint16_t> handle =
            zr::platform::LittleEndianReader(table.subspan(at, s->length)).U16(kOemHandleOffset);
        if (table[at] == kOemProcessorType && handle) index->oem_by_handle.emplace(*handle, position);
        at = s->strings_end;
    }
}

// The index of a loaded table, made again only when the table was loaded anew; the caller holds
// the table mutex and the index mutex.
const TableIndex& IndexOf(const CSmbiosTable& source) {
    static TableIndex index;
    if (index.table == &source && index.load == source.LoadNumber()) return index;
    index = TableIndex{};
    index.table = &source;
    index.load = source.LoadNumber();
    BuildIndex(source.Bytes(), &index);
    return index;
}

void CopyStructure(std::span<const std::uint8_t> table, const StructureView& s, std::uint8_t* buffer,
                   std::uint8_t* capacity, StringList* strings) {
    const std::size_t copied = std::min<std::size_t>(s.length, *capacity);
    std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(s.start), copied, buffer);
    *capacity = static_cast<std::uint8_t>(copied);
    ReadStrings(table, s, strings);
}

bool IsBlankChar(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::vector<std::wstring_view> Tokens(std::wstring_view text) {
    std::vector<std::wstring_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlankChar(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !IsBlankChar(text[i])) ++i;
        if (i > begin) tokens.push_back(text.substr(begin, i - begin));
    }
    return tokens;
}

// The 16-bit twin replaces an 8-bit count of 0xFF when the structure reaches it. 0xFFFF in the
// twin is reserved, so it tells no count: 0, as for an unknown one.
std::uint16_t Count(const SmbiosProcessorEntry& e, std::size_t offset8, std::size_t offset16) {
    constexpr std::uint16_t kReserved = 0xFFFF;
    const std::uint8_t count = e.Byte(offset8);
    if (count == 0xFF && e.Length() >= offset16 + 2) {
        const std::uint16_t wide = e.Word(offset16);
        return wide == kReserved ? 0 : wide;
    }
    return count;
}

}  // namespace

std::uint16_t SmbiosProcessorEntry::CoreCount() const {
    if (Length() < kProcCoreCount + 1) return 0;
    return Count(*this, kProcCoreCount, kProcCoreCount2);
}

std::uint16_t SmbiosProcessorEntry::CoreEnabled() const {
    return Count(*this, kProcCoreEnabled, kProcCoreEnabled2);
}

std::uint16_t SmbiosProcessorEntry::ThreadCount() const {
    if (Length() < kProcThreadCount + 1) return 0;
    return Count(*this, kProcThreadCount, kProcThreadCount2);
}

bool FindStructureIn(std::span<const std::uint8_t> table, std::uint8_t type, std::uint16_t n,
                     std::uint8_t* buffer, std::uint8_t* capacity, StringList* strings) {
    std::size_t at = 0;
    while (at < table.size()) {
        const std::optional<StructureView> s = StructureAt(table, at);
        if (!s) return false;
        if (table[at] == type) {
            if (n == 0) {
                const std::size_t copied = std::min<std::size_t>(s->length, *capacity);
                std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(at), copied, buffer);
                *capacity = static_cast<std::uint8_t>(copied);
                ReadStrings(table, *s, strings);
                return true;
            }
            --n;
        }
        at = s->strings_end;
    }
    return false;
}

std::wstring GetString(std::uint8_t index, const StringList& strings) {
    if (index == 0 || index >= strings.size()) return std::wstring();
    return strings[index];
}

namespace {

// The processor structures (type 4) in table order, at most 65,536 of them (the count a search
// by number can reach).
void ProcessorEntriesOf(std::span<const std::uint8_t> table, const TableIndex& index,
                        std::vector<SmbiosProcessorEntry>* entries) {
    entries->clear();
    for (const std::uint32_t position : index.by_type[4]) {
        SmbiosProcessorEntry entry;
        std::uint8_t capacity = static_cast<std::uint8_t>(entry.formatted.size());
        CopyStructure(table, index.structures[position], entry.formatted.data(), &capacity, &entry.strings);
        entries->push_back(std::move(entry));
        if (entries->size() == 0x10000) break;
    }
}

bool OemRecordOf(std::span<const std::uint8_t> table, const TableIndex& index, std::uint16_t handle,
                 OemProcessorRecord* record, StringList* strings) {
    const auto found = index.oem_by_handle.find(handle);
    if (found == index.oem_by_handle.end()) return false;
    OemProcessorRecord candidate;
    std::uint8_t capacity = static_cast<std::uint8_t>(candidate.bytes.size());
    StringList found_strings;
    CopyStructure(table, index.structures[found->second], candidate.bytes.data(), &capacity, &found_strings);
    *record = candidate;
    if (strings != nullptr) *strings = std::move(found_strings);
    return true;
}

}  // namespace

void ProcessorEntriesIn(std::span<const std::uint8_t> table, std::vector<SmbiosProcessorEntry>* entries) {
    TableIndex index;
    BuildIndex(table, &index);
    ProcessorEntriesOf(table, index, entries);
}

bool FindOemProcessorRecordIn(std::span<const std::uint8_t> table, std::uint16_t handle,
                              OemProcessorRecord* record, StringList* strings) {
    TableIndex index;
    BuildIndex(table, &index);
    return OemRecordOf(table, index, handle, record, strings);
}

bool FindStructure(CSmbiosTable& table, std::uint8_t type, std::uint16_t n, std::uint8_t* buffer,
                   std::uint8_t* capacity, StringList* strings) {
    if (!EnsureLoaded(table)) return false;
    TableLock lock(table);
    std::lock_guard index_lock(IndexMutex());
    const TableIndex& index = IndexOf(table);
    const std::vector<std::uint32_t>& of_type = index.by_type[type];
    if (n >= of_type.size()) return false;
    CopyStructure(table.Bytes(), index.structures[of_type[n]], buffer, capacity, strings);
    return true;
}

bool LoadProcessorEntries(CSmbiosTable& table, std::vector<SmbiosProcessorEntry>* entries) {
    entries->clear();
    if (!EnsureLoaded(table)) return false;
    TableLock lock(table);
    std::lock_guard index_lock(IndexMutex());
    ProcessorEntriesOf(table.Bytes(), IndexOf(table), entries);
    return true;
}

bool FindOemProcessorRecord(CSmbiosTable& table, std::uint16_t handle, OemProcessorRecord* record,
                            StringList* strings) {
    if (!EnsureLoaded(table)) return false;
    TableLock lock(table);
    std::lock_guard index_lock(IndexMutex());
    return OemRecordOf(table.Bytes(), IndexOf(table), handle, record, strings);
}

bool ParseDesignationNumber(const std::wstring& text, const std::wstring& keyword, std::uint8_t* number) {
    const std::wstring_view copy = std::wstring_view(text).substr(0, 255);
    const std::vector<std::wstring_view> tokens = Tokens(copy);
    std::optional<std::wstring_view> next;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::wstring_view token = tokens[i];
        if (token.size() >= keyword.size() &&
            zr::platform::EqualsIgnoreCase(token.substr(0, keyword.size()), keyword)) {
            if (i + 1 < tokens.size()) next = tokens[i + 1];
            break;
        }
    }
    if (!next) return false;
    const auto digit =
        std::find_if(next->begin(), next->end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (digit == next->end()) return false;
    unsigned value = 0;
    for (auto it = digit; it != next->end() && *it >= L'0' && *it <= L'9'; ++it) {
        value = (value * 10 + static_cast<unsigned>(*it - L'0')) & 0xFF;
    }
    *number = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace zr::smbios
