/*
 * Builds SMBIOS tables in memory, either through direct calls or from a line-based description.
 * The Add methods lay out one structure as bytes, attach its strings and append it to structures_,
 * so the order of calls is the order in the table. The Build methods leave that list unchanged and
 * give the bare table, a dump with an entry point in front, or a 1 MiB memory image.
 * ParseTableDescription splits each line into fields, fills a spec from them and calls the
 * matching Add method. The end-of-table structure is not added by the Build methods; it has to be
 * requested.
 */
#include "tools/smbios_builder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace zr::tools {

namespace {

// Stores the low byte first, as SMBIOS requires on whatever machine this runs: 0x1234 becomes 34
// 12. There is no bounds check, so both bytes must already exist.
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low word first, so 0x000F0020 becomes 20 00 0F 00. Four bytes must exist from offset on.
void PutDword(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    PutWord(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    PutWord(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Writes `value` at `offset` only when the structure is long enough for the whole field.
void PutByteIfFits(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint8_t value) {
    // With a structure of 0x1A bytes, offset 0x19 is the last one written and 0x1A is dropped.
    if (offset < bytes.size()) bytes[offset] = value;
}

void PutWordIfFits(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    // Both bytes must fit: at offset 0x1A a structure of 0x1B bytes gets nothing instead of half a
    // word.
    if (offset + 2 <= bytes.size()) PutWord(bytes, offset, value);
}

// The string-set of a structure: indexes are given out in order; an empty text has index 0.
class StringSet {
  public:
    // Numbers start at 1 because the size is taken after the push. The same text added twice gets
    // two numbers.
    std::uint8_t Add(const std::string& text) {
        if (text.empty()) return 0;
        strings_.push_back(text);
        return static_cast<std::uint8_t>(strings_.size());
    }
    const std::vector<std::string>& Strings() const { return strings_; }

  private:
    std::vector<std::string> strings_;
};

// Turns a formatted area into a complete structure: strings follow it, each ended by a null, and
// one more null closes the set. The single string AB gives 41 42 00 00.
std::vector<std::uint8_t> Assemble(std::vector<std::uint8_t> formatted,
                                   const std::vector<std::string>& strings) {
    bool any = false;
    for (const std::string& s : strings) {
        // An empty string would put two nulls in a row and read as the end of the set. It is
        // skipped, and the strings after it move up by one number.
        if (s.empty()) continue;
        formatted.insert(formatted.end(), s.begin(), s.end());
        formatted.push_back(0);
        any = true;
    }
    // A structure without strings still ends in two nulls, so this adds the first of them.
    if (!any) formatted.push_back(0);
    formatted.push_back(0);
    return formatted;
}

// 8-bit count and its 16-bit twin: above 255 the 8-bit field reads 0xFF.
std::uint8_t EightBitCount(std::uint16_t count) {
    return count > 0xFF ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(count);
}

// Gives the byte that makes the range add up to 0 modulo 256, provided the checksum's own byte is
// still 0 when this runs. A sum of 0x1F0 gives 0x10; the outer mask turns 0x100 into 0 when the
// low byte of the sum is already 0.
std::uint8_t Checksum(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t count) {
    unsigned sum = std::accumulate(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(begin + count), 0u);
    return static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
}

// A 31-byte 2.8 entry point for a table of `table_size` bytes at `table_address`.
std::vector<std::uint8_t> EntryPoint(std::size_t table_size, std::uint32_t table_address,
                                     std::size_t structures, std::uint16_t max_structure) {
    // Zero-filled, which also gives both checksum bytes the value 0 that Checksum relies on.
    std::vector<std::uint8_t> ep(31, 0);
    ep[0] = '_';
    ep[1] = 'S';
    ep[2] = 'M';
    ep[3] = '_';
    // The entry point's own length, 31 bytes, followed by major version 2 and minor version 8.
    ep[5] = 0x1F;
    ep[6] = 2;
    ep[7] = 8;
    PutWord(ep, 8, max_structure);
    ep[0x10] = '_';
    ep[0x11] = 'D';
    ep[0x12] = 'M';
    ep[0x13] = 'I';
    ep[0x14] = '_';
    PutWord(ep, 0x16, static_cast<std::uint16_t>(table_size));
    PutDword(ep, 0x18, table_address);
    PutWord(ep, 0x1C, static_cast<std::uint16_t>(structures));
    // The version once more in one byte, a digit in each half: 2.8 is 0x28.
    ep[0x1E] = 0x28;
    // The inner checksum covers the 15 bytes from _DMI_ at 0x10 to 0x1E. It must be set before the
    // outer one, whose 31 bytes include it.
    ep[0x15] = Checksum(ep, 0x10, 15);
    ep[4] = Checksum(ep, 0, 31);
    return ep;
}

// The sizes include the string sets, since the structures are already assembled. An empty list
// gives 0, and larger sizes are held at 0xFFFF to fit the entry point's word.
std::uint16_t MaxStructureSize(const std::vector<std::vector<std::uint8_t>>& structures) {
    std::size_t max = 0;
    for (const auto& s : structures) max = std::max(max, s.size());
    return static_cast<std::uint16_t>(std::min<std::size_t>(max, 0xFFFF));
}

}  // namespace

// Fills a type 4 structure of the length asked for. Fields beyond that length are dropped, which
// allows the shorter layouts of older SMBIOS versions to be made. The handle returned is what an
// OEM record uses to refer to this processor.
std::uint16_t SmbiosTableBuilder::AddProcessor(const ProcessorSpec& spec) {
    const std::uint16_t handle = next_processor_handle_++;
    // The four header bytes are written without a check, so the area is at least that long even if
    // the spec asks for less.
    const std::size_t length = std::max<std::size_t>(spec.length, 4);
    std::vector<std::uint8_t> f(length, 0);
    StringSet strings;
    f[0] = 4;
    f[1] = static_cast<std::uint8_t>(length);
    PutWord(f, 2, handle);
    PutByteIfFits(f, 0x04, strings.Add(spec.designation));
    PutByteIfFits(f, 0x05, spec.processor_type);
    PutByteIfFits(f, 0x06, spec.family);
    PutByteIfFits(f, 0x07, strings.Add(spec.manufacturer));
    // Fills the low half of the 8-byte processor ID. Bytes 0x0C to 0x11 are not written and stay
    // 0.
    if (0x08 + 4 <= f.size()) PutDword(f, 0x08, spec.signature);
    PutWordIfFits(f, 0x12, spec.external_clock);
    PutWordIfFits(f, 0x14, spec.max_speed);
    PutWordIfFits(f, 0x16, spec.current_speed);
    // Bit 6 says that the socket is populated and the low three bits hold the status: populated
    // with status 1 gives 0x41.
    PutByteIfFits(f, 0x18, static_cast<std::uint8_t>((spec.populated ? 0x40 : 0) | (spec.cpu_status & 0x07)));
    PutByteIfFits(f, 0x19, spec.upgrade);
    // No cache structures are described: the cache handles read "not provided".
    PutWordIfFits(f, 0x1A, 0xFFFF);
    PutWordIfFits(f, 0x1C, 0xFFFF);
    PutWordIfFits(f, 0x1E, 0xFFFF);
    // Tested before the call, as Add would otherwise put the part number into the string set of a
    // structure that has no field pointing to it.
    if (f.size() > 0x22) f[0x22] = strings.Add(spec.part_number);
    PutByteIfFits(f, 0x23, EightBitCount(spec.core_count));
    PutByteIfFits(f, 0x24, EightBitCount(spec.core_enabled));
    PutByteIfFits(f, 0x25, EightBitCount(spec.thread_count));
    PutWordIfFits(f, 0x26, 0x0004);  // 64-bit capable
    PutWordIfFits(f, 0x28, spec.family);
    // The words hold the full counts that the bytes at 0x23 to 0x25 may be too small for: 300
    // cores read 0xFF there and 0x012C here.
    PutWordIfFits(f, 0x2A, spec.core_count);
    PutWordIfFits(f, 0x2C, spec.core_enabled);
    PutWordIfFits(f, 0x2E, spec.thread_count);
    PutWordIfFits(f, 0x30, spec.thread_count);  // thread enabled (3.6)
    structures_.push_back(Assemble(std::move(f), strings.Strings()));
    return handle;
}

// Makes a type 197 record of 12 bytes that points to a processor by its handle. The record's own
// handle comes from the counter it shares with the end-of-table structure; bytes 10 and 11 stay 0.
std::uint16_t SmbiosTableBuilder::AddOemProcessorRecord(const OemProcessorSpec& spec) {
    const std::uint16_t handle = next_other_handle_++;
    std::vector<std::uint8_t> f(12, 0);
    f[0] = 197;
    f[1] = 12;
    PutWord(f, 2, handle);
    PutWord(f, 4, spec.processor_handle);
    f[6] = spec.chip_id;
    f[7] = spec.flags;
    f[8] = spec.slot;
    f[9] = spec.socket;
    structures_.push_back(Assemble(std::move(f), {}));
    return handle;
}

// Takes the formatted area as it is, so the caller supplies the type, length and handle in its
// first four bytes. No handle counter is moved, and a handle already in use is not noticed.
void SmbiosTableBuilder::AddRaw(const std::vector<std::uint8_t>& formatted,
                                const std::vector<std::string>& strings) {
    structures_.push_back(Assemble(formatted, strings));
}

// Appends a structure like the other Add methods do; it does not close the builder, and whatever
// is added later follows it in the table.
void SmbiosTableBuilder::AddEndOfTable() {
    std::vector<std::uint8_t> f(4, 0);
    f[0] = 127;
    f[1] = 4;
    PutWord(f, 2, next_other_handle_++);
    structures_.push_back(Assemble(std::move(f), {}));
}

// The structures are joined without padding, because each one already ends with its own string
// set.
std::vector<std::uint8_t> SmbiosTableBuilder::Build() const {
    std::vector<std::uint8_t> table;
    for (const auto& s : structures_) table.insert(table.end(), s.begin(), s.end());
    return table;
}

std::vector<std::uint8_t> SmbiosTableBuilder::BuildDumpBin() const {
    const std::vector<std::uint8_t> table = Build();
    std::vector<std::uint8_t> out =
        EntryPoint(table.size(), 0x20, structures_.size(), MaxStructureSize(structures_));
    // The entry point has 31 bytes; one zero byte brings the table to offset 0x20, the address
    // given to EntryPoint above.
    out.resize(0x20, 0);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

// Lays out the first MiB of memory with the entry point at 0xF0000 plus anchor_offset. SMBIOS
// readers look for the anchor on 16-byte boundaries of that window, so the offset should be a
// multiple of 16 if it is to be found.
std::vector<std::uint8_t> SmbiosTableBuilder::BuildPhysicalMemoryImage(std::uint32_t anchor_offset) const {
    constexpr std::size_t kImageSize = 0x100000;
    constexpr std::size_t kWindow = 0xF0000;
    const std::vector<std::uint8_t> table = Build();
    std::vector<std::uint8_t> image(kImageSize, 0);
    const std::size_t at = kWindow + anchor_offset;
    // The table sits at the top of the image unless it would cover the entry point; then below
    // the scanned window.
    std::size_t table_address = kImageSize - std::min(table.size(), kImageSize);
    // With offset 0, a table of 0x200 bytes starts at 0xFFE00 and stays there. One of 0x10000
    // bytes would start at 0xF0000, below the entry point's end at 0xF001F, and moves to 0xE0000.
    if (table_address < at + 31) table_address = kWindow - std::min(table.size(), kWindow);
    std::copy(table.begin(), table.end(), image.begin() + static_cast<std::ptrdiff_t>(table_address));
    const std::vector<std::uint8_t> ep = EntryPoint(table.size(), static_cast<std::uint32_t>(table_address),
                                                    structures_.size(), MaxStructureSize(structures_));
    // Stops at the end of the image, so an offset close to the top leaves a cut entry point
    // instead of writing outside.
    for (std::size_t i = 0; i < ep.size() && at + i < image.size(); ++i) image[at + i] = ep[i];
    return image;
}

// ---- The description language of the generator -------------------------------------------------

namespace {

// One item of a description line. Quoted texts all go into list, with the first one also in value;
// an unquoted text goes into value and leaves list empty.
struct Field {
    std::string name;
    std::string value;              // unquoted text
    std::vector<std::string> list;  // for a comma-separated list of quoted texts
};

bool IsBlank(char c) {
    // Lines are split at the newline alone, so the carriage return of a Windows text file stays at
    // the end and has to count as blank.
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits `key=value key="quoted value" key="a","b"` into fields; false on a malformed item.
bool SplitFields(const std::string& line, std::size_t pos, std::vector<Field>* fields, std::string* error) {
    while (true) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos >= line.size()) return true;
        std::size_t eq = line.find('=', pos);
        if (eq == std::string::npos) {
            *error = "expected name=value at '" + line.substr(pos) + "'";
            return false;
        }
        Field field;
        field.name = line.substr(pos, eq - pos);
        // The search for the equals sign runs across blanks: in "a b=1" the name comes out as "a
        // b" and is refused here.
        if (field.name.empty() || std::any_of(field.name.begin(), field.name.end(), IsBlank)) {
            *error = "bad field name '" + field.name + "'";
            return false;
        }
        pos = eq + 1;
        if (pos < line.size() && line[pos] == '"') {
            // Each round starts with pos on an opening quote and reads one text of the list.
            while (true) {
                std::string text;
                ++pos;
                while (pos < line.size() && line[pos] != '"') {
                    if (line[pos] == '\\' && pos + 1 < line.size()) ++pos;
                    text.push_back(line[pos++]);
                }
                if (pos >= line.size()) {
                    *error = "unterminated text in '" + field.name + "'";
                    return false;
                }
                ++pos;
                field.list.push_back(text);
                // The list goes on only if a quote follows the comma directly. In "a", "b" the
                // comma is left over and the next round of the outer loop refuses it as a field.
                if (pos < line.size() && line[pos] == ',' && pos + 1 < line.size() && line[pos + 1] == '"') {
                    ++pos;
                    continue;
                }
                break;
            }
            field.value = field.list.front();
        } else {
            // An unquoted value runs to the next blank and may be empty, as in key=, which the
            // number and yes/no fields then refuse.
            std::size_t end = pos;
            while (end < line.size() && !IsBlank(line[end])) ++end;
            field.value = line.substr(pos, end - pos);
            pos = end;
        }
        fields->push_back(std::move(field));
    }
}

// Reads decimal, or hexadecimal after 0x; a leading zero does not mean octal, so 010 is 10. A bare
// 0x stays decimal and fails at the x.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    std::uint64_t value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, base);
    // The whole text must be used up, so 12k is refused, as are signs and values above 64 bits.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

// Meant for unsigned types: all bits set, cast back to T, is the largest value allowed. For an
// 8-bit field 255 passes and 256 is an error instead of wrapping to 0.
template <typename T>
bool ParseInto(const Field& field, T* out, std::string* error) {
    auto value = ParseNumber(field.value);
    if (!value || *value > static_cast<std::uint64_t>(static_cast<T>(~T{0}))) {
        *error = "bad number for '" + field.name + "': '" + field.value + "'";
        return false;
    }
    *out = static_cast<T>(*value);
    return true;
}

// The words must match exactly, so Yes or TRUE is an error.
bool ParseBool(const Field& field, bool* out, std::string* error) {
    if (field.value == "yes" || field.value == "true" || field.value == "1") {
        *out = true;
        return true;
    }
    if (field.value == "no" || field.value == "false" || field.value == "0") {
        *out = false;
        return true;
    }
    *error = "expected yes or no for '" + field.name + "'";
    return false;
}

// Fields that are not named keep the defaults of the spec. A field given twice takes its last
// value.
bool ParseProcessor(const std::vector<Field>& fields, ProcessorSpec* spec, std::string* error) {
    for (const Field& f : fields) {
        bool ok = true;
        if (f.name == "designation")
            spec->designation = f.value;
        else if (f.name == "manufacturer")
            spec->manufacturer = f.value;
        else if (f.name == "part")
            spec->part_number = f.value;
        else if (f.name == "type")
            ok = ParseInto(f, &spec->processor_type, error);
        else if (f.name == "family")
            ok = ParseInto(f, &spec->family, error);
        else if (f.name == "signature")
            ok = ParseInto(f, &spec->signature, error);
        else if (f.name == "ext")
            ok = ParseInto(f, &spec->external_clock, error);
        else if (f.name == "max")
            ok = ParseInto(f, &spec->max_speed, error);
        else if (f.name == "speed")
            ok = ParseInto(f, &spec->current_speed, error);
        else if (f.name == "populated")
            ok = ParseBool(f, &spec->populated, error);
        else if (f.name == "status")
            ok = ParseInto(f, &spec->cpu_status, error);
        else if (f.name == "upgrade")
            ok = ParseInto(f, &spec->upgrade, error);
        else if (f.name == "cores")
            ok = ParseInto(f, &spec->core_count, error);
        else if (f.name == "enabled")
            ok = ParseInto(f, &spec->core_enabled, error);
        else if (f.name == "threads")
            ok = ParseInto(f, &spec->thread_count, error);
        else if (f.name == "length")
            ok = ParseInto(f, &spec->length, error);
        else {
            *error = "unknown processor field '" + f.name + "'";
            return false;
        }
        if (!ok) return false;
    }
    // 0x1A bytes reach through the upgrade byte at 0x19. Tested after the loop, so the place of
    // length= in the line does not matter.
    if (spec->length < 0x1A) {
        *error = "a processor structure needs a length of at least 0x1A";
        return false;
    }
    return true;
}

// Here handle= names the processor that the record belongs to, not the record itself.
bool ParseOem(const std::vector<Field>& fields, OemProcessorSpec* spec, std::string* error) {
    for (const Field& f : fields) {
        bool ok = true;
        if (f.name == "chip")
            ok = ParseInto(f, &spec->chip_id, error);
        else if (f.name == "flags")
            ok = ParseInto(f, &spec->flags, error);
        else if (f.name == "slot")
            ok = ParseInto(f, &spec->slot, error);
        else if (f.name == "socket")
            ok = ParseInto(f, &spec->socket, error);
        else if (f.name == "handle")
            ok = ParseInto(f, &spec->processor_handle, error);
        else {
            *error = "unknown oem field '" + f.name + "'";
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

// bytes=04,1A,00,01 or bytes=041A0001: the formatted area as hexadecimal bytes.
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>* bytes, std::string* error) {
    std::string digits;
    for (char c : text) {
        if (c == ',' || c == ':') continue;
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            *error = "bad byte text '" + text + "'";
            return false;
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
        *error = "odd number of hexadecimal digits in '" + text + "'";
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // The digits were checked above, so stoul has no bad text to throw on.
        bytes->push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Builds a structure from explicit bytes. Several bytes= fields add up in order, while a later
// strings= replaces an earlier one.
bool ParseRaw(const std::vector<Field>& fields, std::uint16_t default_handle, SmbiosTableBuilder* builder,
              std::string* error) {
    // Optional, so that a missing type can be told from type 0.
    std::optional<std::uint8_t> type;
    std::optional<std::uint16_t> handle;
    std::vector<std::uint8_t> body;
    std::vector<std::string> strings;
    for (const Field& f : fields) {
        if (f.name == "type") {
            std::uint8_t t = 0;
            if (!ParseInto(f, &t, error)) return false;
            type = t;
        } else if (f.name == "handle") {
            std::uint16_t h = 0;
            if (!ParseInto(f, &h, error)) return false;
            handle = h;
        } else if (f.name == "bytes") {
            if (!ParseBytes(f.value, &body, error)) return false;
        } else if (f.name == "strings") {
            strings = f.list;
        } else {
            *error = "unknown raw field '" + f.name + "'";
            return false;
        }
    }
    if (!type) {
        *error = "a raw structure needs a type";
        return false;
    }
    // bytes= holds what follows the 4-byte header; the length byte counts the header too.
    std::vector<std::uint8_t> formatted(4 + body.size(), 0);
    formatted[0] = *type;
    // 22 body bytes give a length of 26, or 0x1A. Beyond 255 the byte stays at 0xFF although the
    // whole body is written.
    formatted[1] = static_cast<std::uint8_t>(std::min<std::size_t>(formatted.size(), 0xFF));
    PutWord(formatted, 2, handle.value_or(default_handle));
    std::copy(body.begin(), body.end(), formatted.begin() + 4);
    builder->AddRaw(formatted, strings);
    return true;
}

}  // namespace

// Reads the description line by line and stops at the first error, giving its line number.
// Structures from the lines before it remain in the builder, so a caller should drop the builder
// after a failure.
bool ParseTableDescription(const std::string& text, SmbiosTableBuilder* builder, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Kept from line to line, so an oem line belongs to the nearest processor line above it.
    std::optional<std::uint16_t> last_processor;
    std::uint16_t next_raw_handle = 0x0E00;  // raw structures without handle= get their own range
    auto fail = [&](const std::string& reason) {
        *error = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number matches the one an
        // editor shows.
        ++number;
        std::size_t pos = 0;
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        // A # starts a comment only as the first character that is not blank; further on it is
        // part of the fields.
        if (pos >= line.size() || line[pos] == '#') continue;
        std::size_t end = pos;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        const std::string kind = line.substr(pos, end - pos);
        std::vector<Field> fields;
        std::string reason;
        if (!SplitFields(line, end, &fields, &reason)) return fail(reason);
        if (kind == "processor") {
            ProcessorSpec spec;
            if (!ParseProcessor(fields, &spec, &reason)) return fail(reason);
            last_processor = builder->AddProcessor(spec);
        } else if (kind == "oem") {
            OemProcessorSpec spec;
            bool has_handle =
                std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.name == "handle"; });
            if (!has_handle) {
                if (!last_processor) return fail("an oem record needs a processor before it (or handle=)");
                // Set before ParseOem, which leaves it alone because the line has no handle=
                // field.
                spec.processor_handle = *last_processor;
            }
            if (!ParseOem(fields, &spec, &reason)) return fail(reason);
            builder->AddOemProcessorRecord(spec);
        } else if (kind == "raw") {
            // The counter moves on even if the line brings its own handle=, so the raw line after
            // it gets 0x0E01 when this one is the first.
            if (!ParseRaw(fields, next_raw_handle++, builder, &reason)) return fail(reason);
        } else if (kind == "end") {
            if (!fields.empty()) return fail("'end' takes no fields");
            builder->AddEndOfTable();
        } else {
            return fail("unknown item '" + kind + "'");
        }
    }
    return true;
}

}  // namespace zr::tools
