// Test doubles for the inventory: SMBIOS entries and OEM records taken from a table built with
// the SMBIOS table builder, a management log with given findings, and a settable computer name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory_sources.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "smbios/smbios_structures.h"
#include "tools/smbios_builder.h"

namespace zr::test {

// One structure of a raw table: its formatted bytes and strings; nullopt past the end or where
// the table breaks off.
struct RawStructure {
    std::vector<std::uint8_t> formatted;
    // SMBIOS numbers strings from 1 and uses 0 for "no string", so the empty first entry lets a
    // string number serve directly as an index.
    zr::smbios::StringList strings{L""};
    std::size_t next = 0;
};

inline std::optional<RawStructure> ReadStructure(std::span<const std::uint8_t> table, std::size_t at) {
    // Four bytes are the structure header: type, length and a two-byte handle. A length below 4 is
    // refused further down for the same reason.
    if (at + 4 > table.size()) return std::nullopt;
    const std::size_t length = table[at + 1];
    if (length < 4 || at + length > table.size()) return std::nullopt;
    RawStructure s;
    s.formatted.assign(table.begin() + static_cast<std::ptrdiff_t>(at),
                       table.begin() + static_cast<std::ptrdiff_t>(at + length));
    std::size_t i = at + length;
    // A structure without strings ends in two zero bytes. The loop below would stop at the first
    // of them and set next one byte too early.
    if (i + 1 < table.size() && table[i] == 0 && table[i + 1] == 0) {
        s.next = i + 2;
        return s;
    }
    // Each string ends in a zero and one more zero ends the list. With "AB", 0, "C", 0, 0 starting
    // at offset 10, two strings are added, the loop stops at 15 and next becomes 16.
    while (i < table.size() && table[i] != 0) {
        const std::size_t begin = i;
        while (i < table.size() && table[i] != 0) ++i;
        // The table ended inside a string, so the whole structure is given up.
        if (i >= table.size()) return std::nullopt;
        s.strings.push_back(zr::platform::AnsiToWide(
            std::string_view(reinterpret_cast<const char*>(table.data() + begin), i - begin)));
        ++i;
    }
    if (i >= table.size()) return std::nullopt;
    s.next = i + 1;
    return s;
}

class FakeInventorySources : public zr::inventory::InventorySources {
  public:
    FakeInventorySources() = default;
    explicit FakeInventorySources(const zr::tools::SmbiosTableBuilder& builder) { SetTable(builder); }

    void SetTable(const zr::tools::SmbiosTableBuilder& builder) {
        // The bytes are built now, so later additions to the builder do not show until SetTable is
        // called again.
        table_ = builder.Build();
        has_table_ = true;
    }
    // The old bytes stay but are no longer read, and both table lookups return false until the
    // next SetTable.
    void SetNoTable() { has_table_ = false; }
    void SetFailedPackages(zr::inventory::FailedPackageSet set) { failed_ = std::move(set); }
    int loads() const { return loads_; }

    bool LoadProcessorEntries(std::vector<zr::smbios::SmbiosProcessorEntry>* entries) override {
        // Counted before the table check, so failed loads count too.
        ++loads_;
        entries->clear();
        if (!has_table_) return false;
        for (std::size_t at = 0;;) {
            const std::optional<RawStructure> s = ReadStructure(table_, at);
            // The end of the table and a broken structure look the same here: the walk stops, and
            // entries found so far are kept with a result of true. Only a missing table gives
            // false.
            if (!s) break;
            if (s->formatted[0] == 4) {
                zr::smbios::SmbiosProcessorEntry entry;
                // Copies no more than the smaller of the two sizes, so a short structure leaves
                // the rest of the entry as it was constructed and a long one is cut off.
                for (std::size_t i = 0; i < s->formatted.size() && i < entry.formatted.size(); ++i) {
                    entry.formatted[i] = s->formatted[i];
                }
                entry.strings = s->strings;
                entries->push_back(entry);
            }
            at = s->next;
        }
        return true;
    }

    bool FindOemProcessorRecord(std::uint16_t handle, zr::smbios::OemProcessorRecord* record) override {
        if (!has_table_) return false;
        for (std::size_t at = 0;;) {
            const std::optional<RawStructure> s = ReadStructure(table_, at);
            if (!s) return false;
            // Bytes 4 and 5 hold the handle of the processor described, low byte first; the
            // record's own handle is in bytes 2 and 3. The size test must come before these bytes
            // are read. The first match wins, and without one the caller's record stays unchanged.
            if (s->formatted[0] == 197 && s->formatted.size() >= 6 &&
                static_cast<std::uint16_t>(s->formatted[4] | (s->formatted[5] << 8)) == handle) {
                zr::smbios::OemProcessorRecord found;
                for (std::size_t i = 0; i < s->formatted.size() && i < found.bytes.size(); ++i) {
                    found.bytes[i] = s->formatted[i];
                }
                *record = found;
                return true;
            }
            at = s->next;
        }
    }

    // Hands out a copy, so a caller that removes keys from its set does not change what the next
    // rebuild gets.
    bool QueryFailedPackages(zr::inventory::FailedPackageSet* set) override {
        *set = failed_;
        return true;
    }

  private:
    std::vector<std::uint8_t> table_;
    bool has_table_ = false;
    zr::inventory::FailedPackageSet failed_;
    int loads_ = 0;
};

// A computer name that a test can take away.
class FakeComputerName : public zr::platform::ComputerNameSource {
  public:
    explicit FakeComputerName(std::wstring name) : name_(std::move(name)) {}
    void Set(std::wstring name) { name_ = std::move(name); }
    // An empty name is the mark for failure in Get. Set with a nonempty name makes the lookup work
    // again.
    void Fail() { name_.clear(); }

    // The requested format is ignored: one name answers for all of them. Only error is written on
    // failure, and only name on success.
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD* error) override {
        if (name_.empty()) {
            *error = 1722;  // RPC server unavailable: no name of any kind
            return false;
        }
        *name = name_;
        return true;
    }

  private:
    std::wstring name_;
};

}  // namespace zr::test
