/*
 * Prints the processor structures of the SMBIOS table as text or JSON. RunSmbiosCommand checks its
 * arguments, makes a source of family names available, loads the entries, turns each into a
 * ProcessorView through Describe and hands the views to PrintText or PrintJson. A view points into
 * the entry vector instead of copying from it, so that vector has to stay unchanged until printing
 * ends. Both printers take their values through the same helpers.
 */
#include "host/cli/smbios_command.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/services/wmi_host.h"
#include "inventory/family_names.h"
#include "module/resources.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "smbios/package_position.h"
#include "smbios/smbios_structures.h"
#include "wmi/property_helpers.h"

namespace zr::cli {
namespace {

using zr::smbios::SmbiosProcessorEntry;

// What the provider reads from one type 4 structure.
struct ProcessorView {
    std::size_t index = 0;
    // Borrowed from the entry vector in RunSmbiosCommand; Describe sets it for each view, and both
    // printers dereference it without a check.
    const SmbiosProcessorEntry* entry = nullptr;
    std::optional<zr::smbios::OemProcessorRecord> oem;
    // Reported apart from the final slot and socket below, so that the output shows both; an empty
    // one prints as null or "none".
    std::optional<std::uint8_t> designation_slot;
    std::optional<std::uint8_t> designation_socket;
    std::uint8_t slot = 0;
    std::uint8_t socket = 0;
};

std::string Utf8(const std::wstring& text) {
    return zr::platform::WideToUtf8(text);
}

// The byte at offset holds a string number, not text: 2 means the second string after the
// structure. The length isn't checked here, so PartNumber does that before calling.
std::string Str(const SmbiosProcessorEntry& e, std::size_t offset) {
    return Utf8(zr::smbios::GetString(e.Byte(offset), e.strings));
}

// The package position as the inventory derives it, with the OEM record it came from.
ProcessorView Describe(zr::smbios::CSmbiosTable& table, std::size_t index, const SmbiosProcessorEntry& e) {
    ProcessorView v;
    v.index = index;
    v.entry = &e;
    zr::smbios::OemProcessorRecord record;
    // Copied into the view only on success, so a set v.oem means that a record was found for this
    // handle.
    if (zr::smbios::FindOemProcessorRecord(table, e.Handle(), &record, nullptr)) v.oem = record;
    // &*v.oem turns the optional into the plain pointer that LocatePackage takes, null when there
    // is no record.
    const zr::smbios::PackagePosition pos = zr::smbios::LocatePackage(index, e, v.oem ? &*v.oem : nullptr);
    v.designation_slot = pos.designation_slot;
    v.designation_socket = pos.designation_socket;
    v.slot = pos.slot;
    v.socket = pos.socket;
    return v;
}

// JSON requires escapes for the quote, the backslash and control characters below 0x20. Bytes from
// 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The loop variable is unsigned, so a UTF-8 byte such as 0xC3 isn't negative and
                // doesn't land here. The escape takes six characters and a terminator, which the
                // buffer holds.
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// digits is a minimum width filled with zeros: Hex(4, 4) gives 0x0004, while a larger value keeps
// its extra digits. A 32-bit value needs at most eight, so the buffer suffices.
std::string Hex(unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
    return buffer;
}

// The 8-bit count when the structure holds it, the 16-bit twin likewise.
std::optional<unsigned> Field8(const SmbiosProcessorEntry& e, std::size_t offset) {
    // Present only if its last byte lies within the structure's length: a byte at offset 0x23
    // needs a length of at least 0x24.
    if (e.Length() < offset + 1) return std::nullopt;
    return e.Byte(offset);
}
std::optional<unsigned> Field16(const SmbiosProcessorEntry& e, std::size_t offset) {
    // A word at offset 0x2A covers 0x2A and 0x2B, so it needs a length of at least 0x2C.
    if (e.Length() < offset + 2) return std::nullopt;
    return e.Word(offset);
}

std::string JsonNumber(std::optional<unsigned> value) {
    return value ? std::to_string(*value) : "null";
}
std::string TextNumber(std::optional<unsigned> value) {
    return value ? std::to_string(*value) : "(not in structure)";
}

// One count in three forms: the raw 8-bit and 16-bit fields, found by offset, and the value the
// entry settles on. name is the stem of the JSON keys, label the heading in the text.
struct Counts {
    const char* name;
    const char* label;
    std::size_t offset8;
    std::size_t offset16;
    unsigned effective;
};

// Both printers loop over this list, so a count added here appears in both formats. The raw fields
// are shown beside the effective value because a byte can't hold a count above 255, for which
// newer structures carry the 16-bit field.
std::vector<Counts> CountsOf(const SmbiosProcessorEntry& e) {
    return {
        {"core_count", "Core count:", zr::smbios::kProcCoreCount, zr::smbios::kProcCoreCount2, e.CoreCount()},
        {"core_enabled", "Core enabled:", zr::smbios::kProcCoreEnabled, zr::smbios::kProcCoreEnabled2,
         e.CoreEnabled()},
        {"thread_count", "Thread count:", zr::smbios::kProcThreadCount, zr::smbios::kProcThreadCount2,
         e.ThreadCount()}};
}

std::optional<std::string> PartNumber(const SmbiosProcessorEntry& e) {
    // Older structures end before this byte; returning nothing keeps them distinct from a
    // structure that has the field.
    if (e.Length() < zr::smbios::kProcPartNumber + 1) return std::nullopt;
    return Str(e, zr::smbios::kProcPartNumber);
}

void PrintJson(TextWriter& out, const std::vector<ProcessorView>& views) {
    Printf(out, "[");
    for (std::size_t i = 0; i < views.size(); ++i) {
        const ProcessorView& v = views[i];
        const SmbiosProcessorEntry& e = *v.entry;
        const std::uint8_t family = e.Byte(zr::smbios::kProcFamily);
        const std::uint8_t status = e.Byte(zr::smbios::kProcStatus);
        const std::optional<std::string> part = PartNumber(e);
        // The separator leads each object instead of trailing it, so no comma follows the last
        // one.
        std::string s = i == 0 ? "\n  {" : ",\n  {";
        s += "\"index\": " + std::to_string(v.index);
        s += ", \"handle\": " + std::to_string(e.Handle());
        s += ", \"length\": " + std::to_string(e.Length());
        s += ", \"socket_designation\": " + JsonString(Str(e, zr::smbios::kProcSocketDesignation));
        s += ", \"processor_type\": " + std::to_string(e.Byte(zr::smbios::kProcType));
        s += ", \"family\": " + std::to_string(family);
        s += ", \"family_name\": " + JsonString(Utf8(zr::inventory::ProcessorFamilyName(family)));
        s += ", \"manufacturer\": " + JsonString(Str(e, zr::smbios::kProcManufacturer));
        // JSON has no hexadecimal numbers, so a signature that the text shows as 0x00800F12 reads
        // 8392466 here.
        s += ", \"signature\": " + std::to_string(e.Dword(zr::smbios::kProcSignature));
        s += ", \"external_clock\": " + std::to_string(e.Word(zr::smbios::kProcExternalClock));
        s += ", \"max_speed\": " + std::to_string(e.Word(zr::smbios::kProcMaxSpeed));
        s += ", \"current_speed\": " + std::to_string(e.Word(zr::smbios::kProcCurrentSpeed));
        s += ", \"status\": " + std::to_string(status);
        s += std::string(", \"populated\": ") + ((status & zr::smbios::kStatusPopulated) ? "true" : "false");
        // The low three bits hold the processor status, apart from the populated flag: a status of
        // 0x41 gives 1.
        s += ", \"cpu_status\": " + std::to_string(status & 0x7);
        s += ", \"upgrade\": " + std::to_string(e.Byte(zr::smbios::kProcUpgrade));
        s += ", \"part_number\": " + (part ? JsonString(*part) : std::string("null"));
        for (const Counts& c : CountsOf(e)) {
            s += ", \"" + std::string(c.name) + "\": " + std::to_string(c.effective);
            s += ", \"" + std::string(c.name) + "_8\": " + JsonNumber(Field8(e, c.offset8));
            s += ", \"" + std::string(c.name) + "_16\": " + JsonNumber(Field16(e, c.offset16));
        }
        // The key is written in both cases, as an object or as null, so the elements share one set
        // of keys.
        if (v.oem) {
            s += ", \"oem\": {\"chip_id\": " + std::to_string(v.oem->ChipId()) +
                 ", \"bootstrap\": " + (v.oem->Bootstrap() ? "true" : "false") +
                 ", \"slot\": " + std::to_string(v.oem->Slot()) +
                 ", \"socket\": " + std::to_string(v.oem->Socket()) + "}";
        } else {
            s += ", \"oem\": null";
        }
        s += ", \"designation_slot\": " + JsonNumber(v.designation_slot);
        s += ", \"designation_socket\": " + JsonNumber(v.designation_socket);
        s += ", \"slot\": " + std::to_string(v.slot) + ", \"socket\": " + std::to_string(v.socket) + "}";
        // The object is passed as plain text, not as a Printf format, so a percent sign in a
        // firmware string does no harm.
        out << s;
    }
    // Without views the array closes at once as []; otherwise the bracket gets its own line.
    Printf(out, "%s]\n", views.empty() ? "" : "\n");
}

void PrintText(TextWriter& out, const std::vector<ProcessorView>& views) {
    for (const ProcessorView& v : views) {
        const SmbiosProcessorEntry& e = *v.entry;
        const std::uint8_t family = e.Byte(zr::smbios::kProcFamily);
        const std::uint8_t status = e.Byte(zr::smbios::kProcStatus);
        const std::optional<std::string> part = PartNumber(e);
        // The strings from Hex are temporaries that live until the end of the whole call, so their
        // c_str() pointers stay valid while Printf formats. The calls below rely on the same rule,
        // also inside ?: expressions.
        Printf(out, "Processor structure %zu: handle %s, length %s\n", v.index, Hex(e.Handle(), 4).c_str(),
               Hex(e.Length(), 2).c_str());
        Printf(out, "  Socket designation: %s\n", Str(e, zr::smbios::kProcSocketDesignation).c_str());
        Printf(out, "  Processor type:     %u\n", e.Byte(zr::smbios::kProcType));
        Printf(out, "  Family:             %s %s\n", Hex(family, 2).c_str(),
               Utf8(zr::inventory::ProcessorFamilyName(family)).c_str());
        Printf(out, "  Manufacturer:       %s\n", Str(e, zr::smbios::kProcManufacturer).c_str());
        Printf(out, "  Signature:          %s\n", Hex(e.Dword(zr::smbios::kProcSignature), 8).c_str());
        Printf(out, "  External clock:     %u MHz\n", e.Word(zr::smbios::kProcExternalClock));
        Printf(out, "  Maximum speed:      %u MHz\n", e.Word(zr::smbios::kProcMaxSpeed));
        Printf(out, "  Current speed:      %u MHz\n", e.Word(zr::smbios::kProcCurrentSpeed));
        Printf(out, "  Status:             %s (%s, processor status %u)\n", Hex(status, 2).c_str(),
               (status & zr::smbios::kStatusPopulated) ? "populated" : "not populated", status & 0x7u);
        Printf(out, "  Upgrade:            %s\n", Hex(e.Byte(zr::smbios::kProcUpgrade), 2).c_str());
        Printf(out, "  Part number:        %s\n", part ? part->c_str() : "(not in structure)");
        for (const Counts& c : CountsOf(e)) {
            // Padding to 19 characters plus the space puts the value in the same column as after
            // the fixed labels, which are 20 wide.
            Printf(out, "  %-19s %u (8-bit field %s, 16-bit field %s)\n", c.label, c.effective,
                   TextNumber(Field8(e, c.offset8)).c_str(), TextNumber(Field16(e, c.offset16)).c_str());
        }
        if (v.oem) {
            Printf(out, "  OEM record:         ChipId %u, bootstrap %s, slot %s, socket %s\n",
                   v.oem->ChipId(), v.oem->Bootstrap() ? "yes" : "no", Hex(v.oem->Slot(), 2).c_str(),
                   Hex(v.oem->Socket(), 2).c_str());
        } else {
            Printf(out, "  OEM record:         none\n");
        }
        Printf(out, "  Designation finds:  slot %s, socket %s\n",
               v.designation_slot ? std::to_string(*v.designation_slot).c_str() : "none",
               v.designation_socket ? std::to_string(*v.designation_socket).c_str() : "none");
        Printf(out, "  Package position:   slot %u, socket %u\n\n", v.slot, v.socket);
    }
    if (views.empty()) Printf(out, "(no processor structures in the table)\n");
}

int Usage(CommandIo& io, const std::string& problem) {
    Printf(io.err, "zrwmi smbios: %s\nusage: zrwmi smbios [--format text|json]\n", problem.c_str());
    return 2;
}

}  // namespace

int RunSmbiosCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    std::string format = "text";
    // Both spellings are accepted and the last one wins. A final "--format" without a value fails
    // the first test and is reported as unexpected; "--format=" leaves an empty name, which the
    // check after the loop rejects.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format" && i + 1 < args.size()) {
            format = args[++i];
        } else if (args[i].rfind("--format=", 0) == 0) {
            format = args[i].substr(9);
        } else {
            return Usage(io, "unexpected argument '" + args[i] + "'");
        }
    }
    // Tested before anything is loaded, so a usage error returns 2 whether or not a table exists.
    if (format != "text" && format != "json") return Usage(io, "unknown format '" + format + "'");

        // Family names fall back to the module's string table; outside a loaded provider the linked
        // copy of it serves.
#ifdef _WIN32
    // There the provider library's file serves them, read as data.
    if (GetModuleHandleW(zr::wmi::kModuleFileName) == nullptr) {
        // Mapping the library as a data file makes its resources readable without running its
        // entry point.
        zr::wmi::SetOwnModule(
            LoadLibraryExW(zr::platform::Utf8ToWide(zr::host::ProviderLibraryPath()).c_str(), nullptr,
                           LOAD_LIBRARY_AS_DATAFILE));
    }
#else
    if (GetModuleHandleW(zr::wmi::kModuleFileName) == nullptr) zr::module::RegisterModuleResourcesForTests();
#endif

    zr::smbios::CSmbiosTable table;
    std::vector<SmbiosProcessorEntry> entries;
    // Failure to load is exit code 1. A load that succeeds with no entries goes on and exits with
    // 0: the text form says that there are none, and JSON prints an empty array.
    if (!zr::smbios::LoadProcessorEntries(table, &entries)) {
        Printf(io.err,
               "zrwmi smbios: no SMBIOS table (no health driver device, and MSSmBios_RawSMBiosTables "
               "has none; try --smbios FILE)\n");
        return 1;
    }
    std::vector<ProcessorView> views;
    views.reserve(entries.size());
    // Describe stores the address of entries[i], so entries mustn't grow or go away from here
    // until printing is done.
    for (std::size_t i = 0; i < entries.size(); ++i) views.push_back(Describe(table, i, entries[i]));
    if (format == "json") {
        PrintJson(io.out, views);
    } else {
        PrintText(io.out, views);
    }
    return 0;
}

}  // namespace zr::cli
