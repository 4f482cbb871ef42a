// `zrwmi smbios --format json` against an independent decoder (Debian's dmidecode) on the tables of
// real machines: every processor structure, field by field.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/temp_root.h"
#include "tools/smbios_builder.h"

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns its standard output. The pipe is read to its end
// before pclose, so a child with more output than the pipe holds neither blocks nor loses its
// reader early. Each chunk is appended by its count, so NUL bytes survive. A child ended by a
// signal gives status -1, which no exit code can equal.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Single quotes keep the shell from splitting a path at spaces or expanding `$` and `*` in it. The
// text must hold no single quote of its own, since that would end the quoting.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// A file that can't be opened reads as an empty vector, just like an empty file.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Sets byte `at` so that the `count` bytes from `begin` sum to 0 modulo 256; `at` must lie within
// them. The old value is cleared first so that it doesn't count. A sum of 0x1F4 stores 0x100 -
// 0xF4 = 0x0C; a sum with a low byte of 0 gives 0x100, which the cast turns into 0.
void Checksum(std::vector<std::uint8_t>& b, std::size_t begin, std::size_t count, std::size_t at) {
    b[at] = 0;
    unsigned sum = 0;
    for (std::size_t i = begin; i < begin + count; ++i) sum += b[i];
    b[at] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// The dump-bin form of a raw table: its entry point (or a made 3.0 one) at 0, the table at 0x20.
std::vector<std::uint8_t> WrapRaw(const std::vector<std::uint8_t>& table, std::vector<std::uint8_t> entry) {
    // The size is tested first, so the anchor comparison can't run past a short or empty entry.
    if (entry.size() >= 31 && std::equal(entry.begin(), entry.begin() + 4, "_SM_")) {
        entry.resize(31);
        // The table address is a little-endian 32-bit field at 0x18. It gets 0x20, the place of
        // the table in the dump, instead of the address it had in the machine's memory.
        for (int i = 0; i < 4; ++i) entry[0x18 + i] = i == 0 ? 0x20 : 0;
        // The inner checksum covers 0x10 to 0x1E and has to be made first: the outer sum runs over
        // those bytes too, so a later change of byte 0x15 would spoil it.
        Checksum(entry, 0x10, 15, 0x15);
        Checksum(entry, 0, entry[5], 4);
    } else {
        // Whatever is no full `_SM3_` entry point, an empty vector or a short `_SM_` one included,
        // is replaced as a whole. A real one keeps its own version and size fields.
        if (entry.size() < 24 || !std::equal(entry.begin(), entry.begin() + 5, "_SM3_")) {
            entry.assign(24, 0);
            std::copy_n("_SM3_", 5, entry.begin());
            entry[6] = 24;
            entry[7] = 3;
            entry[10] = 1;
            // Little-endian table size: 0x1234 bytes are stored as 0x34, 0x12, 0, 0.
            for (int i = 0; i < 4; ++i) entry[0x0C + i] = static_cast<std::uint8_t>(table.size() >> (8 * i));
        }
        entry.resize(24);
        // The address is 64 bits wide in this form. It lies inside the summed bytes, so the
        // checksum follows it.
        for (int i = 0; i < 8; ++i) entry[0x10 + i] = i == 0 ? 0x20 : 0;
        Checksum(entry, 0, entry[6], 5);
    }
    // Zeros fill the gap after 31 or 24 bytes, so that the table really starts at the 0x20 written
    // into the address.
    entry.resize(0x20, 0);
    entry.insert(entry.end(), table.begin(), table.end());
    return entry;
}

// Text of nothing but blanks gives an empty string; the test of `b` is needed because there is
// then no position to cut from.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One processor structure as dmidecode shows it: the decoded fields by name and the raw bytes.
struct Decoded {
    std::map<std::string, std::string> fields;
    std::vector<std::uint8_t> bytes;
};

// Joins two dmidecode listings of the same structures: `decoded` creates the elements and their
// fields, `raw` adds the bytes. They are matched by position alone, the nth handle line of one
// with the nth of the other, so both runs must select the same structures.
std::vector<Decoded> ParseDmidecode(const std::string& decoded, const std::string& raw) {
    std::vector<Decoded> out;
    std::istringstream in(decoded);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Handle 0x", 0) == 0) {
            out.emplace_back();
            continue;
        }
        // Fields are indented by one tab. Two tabs mark the items of a list, such as the processor
        // flags, which are left out.
        if (out.empty() || line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The first colon divides name from value, so a value may hold colons. In "\tMax Speed:
        // 4000 MHz" the colon is at 10, and the 9 characters after the tab are the name.
        out.back().fields[Trim(line.substr(1, colon - 1))] = Trim(line.substr(colon + 1));
    }
    std::istringstream rin(raw);
    // Starts one before 0: the first handle line wraps it round to index 0.
    std::size_t index = static_cast<std::size_t>(-1);
    bool in_data = false;
    while (std::getline(rin, line)) {
        if (line.rfind("Handle 0x", 0) == 0) {
            ++index;
            in_data = false;
        } else if (Trim(line) == "Header and Data:") {
            in_data = true;
        } else if (Trim(line) == "Strings:" || Trim(line).empty()) {
            // The strings are dumped as hex rows too; leaving the data state here keeps them out
            // of `bytes`.
            in_data = false;
        } else if (in_data && index < out.size()) {
            std::istringstream hex(line);
            std::string byte;
            while (hex >> byte)
                out[index].bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        }
    }
    return out;
}

// The fields of one JSON object line of `zrwmi smbios --format json` (top-level keys only).
std::map<std::string, std::string> ParseJsonLine(const std::string& line) {
    std::map<std::string, std::string> out;
    // The OEM object is emptied first, so that a key inside it can't overwrite a top-level key of
    // the same name. The pattern stops at the first closing brace, so the object must not nest
    // another. `flat` has to outlive the loop, as the iterators point into it.
    std::string flat = std::regex_replace(line, std::regex(R"("oem": \{[^}]*\})"), "\"oem\": {}");
    const std::regex field(R"x("(\w+)": ("(?:[^"\\]|\\.)*"|null|true|false|-?\d+|\{\}))x");
    for (auto it = std::sregex_iterator(flat.begin(), flat.end(), field); it != std::sregex_iterator();
         ++it) {
        std::string value = (*it)[2].str();
        if (value.size() >= 2 && value.front() == '"') {
            std::string text;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // Drops the backslash and keeps the character after it, which serves for escaped
                // quotes and backslashes: `a\"b` becomes `a"b`. Other escapes are not decoded.
                if (value[i] == '\\' && i + 2 < value.size()) ++i;
                text.push_back(value[i]);
            }
            value = text;
        }
        // Only strings lose their quotes; numbers, true, false and null are kept as the text they
        // were written in.
        out[(*it)[1].str()] = value;
    }
    return out;
}

// Trimmed because ParseDmidecode trims its values too, so padding in a table's strings makes no
// difference.
std::string AsDmidecodeString(const std::string& text) {
    return text.empty() ? "Not Specified" : Trim(text);
}
// A key missing from the JSON arrives as an empty string and gives " MHz", which no trimmed
// dmidecode field can equal.
std::string AsSpeed(const std::string& mhz) {
    return mhz == "0" ? "Unknown" : mhz + " MHz";
}

std::string Dmidecode() {
    for (const char* path : {"/usr/sbin/dmidecode", "/usr/bin/dmidecode", "/sbin/dmidecode"}) {
        if (fs::exists(path)) return path;
    }
    return std::string();
}

// Each table goes through both programs: zrwmi reads the file as it stands, dmidecode a dump form
// of it, made by WrapRaw for a `.raw` file. Rows and structures are then compared pairwise in
// table order.
TEST(SmbiosCommand, AgreesWithDmidecodeOnEveryProcessorOfTheRealTables) {
    const std::string dir = zr::test::SharedDataPath("smbios");
    const std::string dmidecode = Dmidecode();
    const std::string zrwmi = zr::test::BuildBinPath("zrwmi");
    if (dir.empty() || dmidecode.empty() || !fs::exists(zrwmi)) {
        GTEST_SKIP() << "needs the shared SMBIOS data, dmidecode and zrwmi";
    }
    int compared = 0;
    for (const auto& file : fs::directory_iterator(dir)) {
        const std::string ext = file.path().extension().string();
        if (ext != ".raw" && ext != ".dumpbin") continue;
        const std::string base = (file.path().parent_path() / file.path().stem()).string();
        // A table present in both forms is compared once, through its dump.
        if (ext == ".raw" && fs::exists(base + ".dumpbin")) continue;
        SCOPED_TRACE(file.path().filename().string());
        zr::test::TempRoot root;

        std::string dump = file.path().string();
        if (ext == ".raw") {
            const std::vector<std::uint8_t> wrapped =
                WrapRaw(ReadFile(dump), fs::exists(base + ".entry") ? ReadFile(base + ".entry")
                                                                    : std::vector<std::uint8_t>{});
            dump = root.WriteFile("wrapped.dumpbin", std::string(wrapped.begin(), wrapped.end()));
        }
        int status = 0;
        const std::string json = RunCommand(Quote(zrwmi) + " --root " + Quote(root.Path()) + " --smbios " +
                                                Quote(file.path().string()) + " smbios --format json",
                                            &status);
        ASSERT_EQ(status, 0) << json;
        std::vector<std::map<std::string, std::string>> ours;
        std::istringstream lines(json);
        std::string line;
        while (std::getline(lines, line)) {
            // Only lines with an "index" key are rows; brackets and other lines around them are
            // passed over.
            if (line.find("\"index\"") != std::string::npos) ours.push_back(ParseJsonLine(line));
        }
        // Type 4 is the processor structure, so both dmidecode runs list the same structures in
        // the same order, as ParseDmidecode needs.
        const std::string decoded =
            RunCommand(Quote(dmidecode) + " --from-dump " + Quote(dump) + " -t 4 2>/dev/null", &status);
        const std::string raw =
            RunCommand(Quote(dmidecode) + " --from-dump " + Quote(dump) + " -t 4 -u 2>/dev/null", &status);
        const std::vector<Decoded> theirs = ParseDmidecode(decoded, raw);
        // Stops here on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(ours.size(), theirs.size());

        for (std::size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE("processor structure " + std::to_string(i));
            auto& o = ours[i];
            const Decoded& t = theirs[i];
            // 0x1A bytes make the raw offsets read below valid, the highest being 0x19.
            ASSERT_GE(t.bytes.size(), 0x1Au);
            // A field that dmidecode didn't print becomes a text that fails the comparison and
            // shows up in the message.
            const auto field = [&](const char* name) {
                auto it = t.fields.find(name);
                return it == t.fields.end() ? std::string("(absent)") : it->second;
            };
            EXPECT_EQ(AsDmidecodeString(o["socket_designation"]), field("Socket Designation"));
            EXPECT_EQ(AsDmidecodeString(o["manufacturer"]), field("Manufacturer"));
            // dmidecode prints family, status and upgrade as words, so the numbers are checked
            // against the raw bytes instead.
            EXPECT_EQ(o["family"], std::to_string(t.bytes[0x06]));
            EXPECT_EQ(o["status"], std::to_string(t.bytes[0x18]));
            EXPECT_EQ(o["upgrade"], std::to_string(t.bytes[0x19]));
            EXPECT_EQ(AsSpeed(o["external_clock"]), field("External Clock"));
            EXPECT_EQ(AsSpeed(o["max_speed"]), field("Max Speed"));
            EXPECT_EQ(AsSpeed(o["current_speed"]), field("Current Speed"));
            if (o["part_number"] != "null") {
                EXPECT_EQ(AsDmidecodeString(o["part_number"]), field("Part Number"));
            }
            for (const auto& [ours_name, theirs_name] :
                 {std::pair{"core_count", "Core Count"}, std::pair{"core_enabled", "Core Enabled"},
                  std::pair{"thread_count", "Thread Count"}}) {
                // dmidecode may leave a count out; only those it prints are compared.
                if (t.fields.count(theirs_name) != 0) {
                    EXPECT_EQ(o[ours_name], field(theirs_name)) << ours_name;
                }
            }
            ++compared;
        }
    }
    // Keeps a directory without a usable table from passing as agreement.
    EXPECT_GT(compared, 0);
}

std::vector<std::map<std::string, std::string>> SmbiosJson(const std::string& zrwmi,
                                                           const zr::test::TempRoot& root,
                                                           const std::string& table, int* status) {
    const std::string json = RunCommand(Quote(zrwmi) + " --root " + Quote(root.Path()) + " --smbios " +
                                            Quote(table) + " smbios --format json 2>/dev/null",
                                        status);
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream lines(json);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"index\"") != std::string::npos) out.push_back(ParseJsonLine(line));
    }
    return out;
}

// Four processors, one per case: counts too wide for a byte with an OEM record, a number after
// "PROC", a short structure, and an empty socket without a number in its name. Handles run upward
// from 0x0400, which is 1024.
TEST(SmbiosCommand, ShowsPositionsOemRecordsAndWideCountsOfAHandBuiltTable) {
    const std::string zrwmi = zr::test::BuildBinPath("zrwmi");
    if (!fs::exists(zrwmi)) GTEST_SKIP() << "zrwmi is not built";
    zr::test::TempRoot root;
    zr::tools::SmbiosTableBuilder builder;
    zr::tools::ProcessorSpec p;
    p.designation = "Socket 0";
    p.core_count = 300;
    p.core_enabled = 296;
    p.thread_count = 600;
    const std::uint16_t first = builder.AddProcessor(p);
    // Chip 4, bootstrap, slot 3, socket 0xFF. Row 0 is expected to show slot 3 from this record,
    // while its socket of 0xFF comes out as 0.
    builder.AddOemProcessorRecord({first, 4, 1, 3, 0xFF});
    p = zr::tools::ProcessorSpec{};
    p.designation = "PROC 2";
    p.family = 0xFE;
    builder.AddProcessor(p);
    p = zr::tools::ProcessorSpec{};
    p.designation = "CPU 1";
    // 35 bytes end just before the core count at offset 0x23, so this row expects null for the
    // 8-bit and 16-bit counts and 0 for the resulting ones.
    p.length = 0x23;
    builder.AddProcessor(p);
    p = zr::tools::ProcessorSpec{};
    p.designation = "Board";
    p.populated = false;
    builder.AddProcessor(p);
    const std::vector<std::uint8_t> bytes = builder.Build();
    const std::string table = root.WriteFile("t.raw", std::string(bytes.begin(), bytes.end()));

    int status = 0;
    auto rows = SmbiosJson(zrwmi, root, table, &status);
    ASSERT_EQ(status, 0);
    // Each `values` list below has four entries and is indexed by row, so another number of rows
    // must stop the test.
    ASSERT_EQ(rows.size(), 4u);
    struct Expect {
        const char* key;
        std::vector<std::string> values;  // one per row
    };
    const Expect expected[] = {
        {"index", {"0", "1", "2", "3"}},
        {"handle", {"1024", "1025", "1026", "1027"}},
        {"length", {"48", "48", "35", "48"}},
        {"family_name",
         {"Intel(R) Xeon(TM) Processor", "Unknown", "Intel(R) Xeon(TM) Processor",
          "Intel(R) Xeon(TM) Processor"}},
        {"core_count", {"300", "4", "0", "4"}},
        {"core_count_8", {"255", "4", "null", "4"}},
        {"core_count_16", {"300", "4", "null", "4"}},
        {"core_enabled", {"296", "4", "0", "4"}},
        {"thread_count", {"600", "8", "0", "8"}},
        {"part_number", {"", "", "", ""}},
        {"populated", {"true", "true", "true", "false"}},
        {"designation_slot", {"null", "null", "1", "null"}},
        {"designation_socket", {"null", "2", "null", "null"}},
        {"slot", {"3", "0", "1", "0"}},
        {"socket", {"0", "2", "0", "4"}},
    };
    for (const Expect& e : expected) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][e.key], e.values[i]) << e.key << " of row " << i;
        }
    }
    // ParseJsonLine empties the object, so "{}" says only that a record was found; null says there
    // was none.
    EXPECT_EQ(rows[0]["oem"], "{}");
    EXPECT_EQ(rows[1]["oem"], "null");
}

// An unknown format is a usage error with exit code 2, while a valid table that merely lacks
// processors ends with 0 and no rows.
TEST(SmbiosCommand, ExitCodesTellNoTableFromAUsageError) {
    const std::string zrwmi = zr::test::BuildBinPath("zrwmi");
    if (!fs::exists(zrwmi)) GTEST_SKIP() << "zrwmi is not built";
    zr::test::TempRoot root;
    int status = 0;
    RunCommand(Quote(zrwmi) + " --root " + Quote(root.Path()) + " smbios --format xml 2>/dev/null", &status);
    EXPECT_EQ(status, 2);
    // A lone end-of-table structure: type 0x7F, length 4, a handle, then the two closing NULs. The
    // explicit size is needed since the text holds NULs and would otherwise end after two bytes.
    const std::string empty = root.WriteFile("empty.raw", std::string("\x7f\x04\x00\x01\x00\x00", 6));
    EXPECT_TRUE(SmbiosJson(zrwmi, root, empty, &status).empty());
    EXPECT_EQ(status, 0) << "a table without processor structures is no error";
}

}  // namespace
