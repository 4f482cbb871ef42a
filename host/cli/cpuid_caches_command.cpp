/*
 * Prints the processor's cache descriptors as a table or as JSON. RunCpuidCachesCommand reads its
 * own options, installs a replayed dump if one was named, enumerates the caches, and hands the
 * list to PrintText or PrintJson. The two printers share TypeText and AssociativityText, so both
 * formats name a code alike.
 */
#include "host/cli/cpuid_caches_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cpuid/cache_discovery.h"
#include "platform/cpuid.h"

namespace zr::cli {
namespace {

using zr::cpuid::CacheDescriptor;

// Codes outside 2 to 4 become "unknown"; the JSON output carries the number as well, so the code
// itself is not lost there.
const char* TypeText(std::uint16_t type) {
    switch (type) {
        case 2:
            return "instruction";
        case 3:
            return "data";
        case 4:
            return "unified";
        default:
            return "unknown";
    }
}

// The argument is a code and not a number of ways: 4 means "4-way", but 5 means "full", 6 "8-way"
// and 7 "16-way".
const char* AssociativityText(std::uint16_t code) {
    switch (code) {
        case 1:
            return "other";
        case 2:
            return "direct";
        case 3:
            return "2-way";
        case 4:
            return "4-way";
        case 5:
            return "full";
        case 6:
            return "8-way";
        case 7:
            return "16-way";
        default:
            return "unknown";
    }
}

void PrintText(TextWriter& out, const std::vector<CacheDescriptor>& caches) {
    Printf(out, "%-6s %-12s %10s %-14s %9s %9s\n", "Level", "Type", "Size (KB)", "Associativity", "Line size",
           "Shared by");
    for (const CacheDescriptor& d : caches) {
        // Shows the raw code beside its meaning, so code 7 reads "7 (16-way)". The string is a
        // named local because c_str() must stay valid through the Printf call.
        const std::string assoc =
            std::to_string(d.Associativity) + " (" + AssociativityText(d.Associativity) + ")";
        Printf(out, "%-6u %-12s %10u %-14s %9u %9u\n", static_cast<unsigned>(d.Level), TypeText(d.CacheType),
               static_cast<unsigned>(d.SizeKB), assoc.c_str(), static_cast<unsigned>(d.LineSize),
               static_cast<unsigned>(d.SharedBy));
    }
    // The header row is printed even for an empty list; this line then explains the missing rows.
    if (caches.empty()) Printf(out, "(no cache descriptors for this processor)\n");
}

void PrintJson(TextWriter& out, const std::vector<CacheDescriptor>& caches) {
    Printf(out, "[");
    for (std::size_t i = 0; i < caches.size(); ++i) {
        const CacheDescriptor& d = caches[i];
        // Each object starts its own line after the separator. The strings go in without JSON
        // escaping, which holds as long as the two text functions return only plain words like
        // those above.
        Printf(
            out,
            "%s\n  {\"level\": %u, \"cache_type\": %u, \"type\": \"%s\", \"size_kb\": %u, \"associativity\": "
            "%u, "
            "\"associativity_text\": \"%s\", \"line_size\": %u, \"shared_by\": %u}",
            i == 0 ? "" : ",", static_cast<unsigned>(d.Level), static_cast<unsigned>(d.CacheType),
            TypeText(d.CacheType), static_cast<unsigned>(d.SizeKB), static_cast<unsigned>(d.Associativity),
            AssociativityText(d.Associativity), static_cast<unsigned>(d.LineSize),
            static_cast<unsigned>(d.SharedBy));
    }
    // The closing bracket gets its own line only after entries; an empty list gives "[]".
    Printf(out, "%s]\n", caches.empty() ? "" : "\n");
}

int Usage(CommandIo& io, const std::string& problem) {
    Printf(io.err, "zrwmi cpuid-caches: %s\nusage: zrwmi cpuid-caches [--cpuid FILE] [--format text|json]\n",
           problem.c_str());
    return 2;
}

}  // namespace

// The global options go unread: the formats here are text and json, not the mof and json of
// OutputFormat.
int RunCpuidCachesCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    std::string dump;
    std::string format = "text";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Checked before either branch advances i, so both can read args[++i] without running past
        // the end.
        if ((arg == "--cpuid" || arg == "--format") && i + 1 >= args.size())
            return Usage(io, arg + " needs a value");
        if (arg == "--cpuid") {
            dump = args[++i];
        } else if (arg == "--format") {
            format = args[++i];
            if (format != "text" && format != "json") return Usage(io, "unknown format '" + format + "'");
        } else {
            return Usage(io, "unknown argument '" + arg + "'");
        }
    }
    // The dump has to be in place before EnumerateCaches runs, or the list would not come from it.
    if (!dump.empty()) {
        std::string error;
        if (!zr::platform::UseCpuidDump(dump, &error)) {
            Printf(io.err, "zrwmi cpuid-caches: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<CacheDescriptor> caches;
    static_cast<void>(zr::cpuid::EnumerateCaches(&caches));
    if (format == "json") {
        PrintJson(io.out, caches);
    } else {
        PrintText(io.out, caches);
    }
    return 0;
}

}  // namespace zr::cli
