#include "smbios/smbios_structures.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <span>
#include <string_view>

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

// The 16-bit twin replaces an 8-bit count of 0xFF when the structure reaches it.
std::uint16_t Count(const SmbiosProcessorEntry& e, std::size_t offset8, std::size_t offset16) {
    const std::uint8_t count = e.Byte(offset8);
    if (count == 0xFF && e.Length() >= offset16 + 2) return e.Word(offset16);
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

void ProcessorEntriesIn(std::span<const std::uint8_t> table, std::vector<SmbiosProcessorEntry>* entries) {
    entries->clear();
    for (std::uint16_t n = 0;; ++n) {
        SmbiosProcessorEntry entry;
        entry.strings.clear();
        std::uint8_t capacity = static_cast<std::uint8_t>(entry.formatted.size());
        if (!FindStructureIn(table, 4, n, entry.formatted.data(), &capacity, &entry.strings)) break;
        entries->push_back(std::move(entry));
        if (n == 0xFFFF) break;
    }
}

bool FindOemProcessorRecordIn(std::span<const std::uint8_t> table, std::uint16_t handle,
                              OemProcessorRecord* record, StringList* strings) {
    for (std::uint16_t n = 0;; ++n) {
        OemProcessorRecord candidate;
        std::uint8_t capacity = static_cast<std::uint8_t>(candidate.bytes.size());
        StringList found;
        if (!FindStructureIn(table, 197, n, candidate.bytes.data(), &capacity, &found)) return false;
        // A record too short to hold its handle field names no processor.
        const std::optional<std::uint16_t> owner =
            zr::platform::LittleEndianReader(std::span(candidate.bytes).first(capacity)).U16(4);
        if (owner == handle) {
            *record = candidate;
            if (strings != nullptr) *strings = std::move(found);
            return true;
        }
        if (n == 0xFFFF) return false;
    }
}

bool FindStructure(CSmbiosTable& table, std::uint8_t type, std::uint16_t n, std::uint8_t* buffer,
                   std::uint8_t* capacity, StringList* strings) {
    if (!EnsureLoaded(table)) return false;
    TableLock lock(table);
    return FindStructureIn(table.Bytes(), type, n, buffer, capacity, strings);
}

bool LoadProcessorEntries(CSmbiosTable& table, std::vector<SmbiosProcessorEntry>* entries) {
    entries->clear();
    if (!EnsureLoaded(table)) return false;
    TableLock lock(table);
    ProcessorEntriesIn(table.Bytes(), entries);
    return true;
}

bool FindOemProcessorRecord(CSmbiosTable& table, std::uint16_t handle, OemProcessorRecord* record,
                            StringList* strings) {
    if (!EnsureLoaded(table)) return false;
    TableLock lock(table);
    return FindOemProcessorRecordIn(table.Bytes(), handle, record, strings);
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
