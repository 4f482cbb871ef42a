// zrwmi end to end: the built tool run as a child process on a fresh machine root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/host/zrwmi_child.h"
#include "tests/support/temp_root.h"

namespace {

using Result = zr::host::test::ZrwmiResult;
using zr::host::test::SlurpFile;

// Checks what zrwmi shows its caller: exit status, standard output and standard error. The
// statuses checked are 0 for a request that worked, 1 for one that was refused or failed, and 2
// for a command line that is wrong. Tests write the input files they need under root_, start the
// tool through Run and search the captured text. googletest builds a new fixture for each test, so
// tests do not share a root, while the Run calls inside one test do, which lets a later child see
// what an earlier one stored. Only the serve test bypasses Run, because it has to start a copied
// binary.
class CliTest : public ::testing::Test {
  protected:
    // zrwmi --root ROOT ARGS..., with input on its standard input.
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        return zr::host::test::RunZrwmi(root_, args, input);
    }

    zr::test::TempRoot root_;
};

// Builds a 32-byte SMBIOS 2.x entry point followed directly by the table, so that the file
// describes where its own table lies. Checksum bytes stay zero. The length field is 16 bits wide,
// so a table must stay below 65536 bytes to be described correctly.
std::string DumpBinOf(const std::string& table) {
    std::string file(0x20, '\0');
    file.replace(0, 4, "_SM_");
    // Major and minor version: 2.8.
    file[6] = 2, file[7] = 8;
    // Table length, low byte first: 300 is 0x012C, so 0x2C goes to offset 0x16 and 0x01 to offset
    // 0x17.
    file[0x16] = static_cast<char>(table.size() & 0xFF), file[0x17] = static_cast<char>(table.size() >> 8);
    // Low byte of the four-byte table address; the other three are already zero. 0x20 is the
    // header's own size, which is where the table gets appended.
    file[0x18] = 0x20;
    return file + table;
}

// Shows that the size comes from different places for the two layouts. A dump with an entry point
// states its table length, so the 64 zero bytes after the table are not counted and 300 is
// expected. A raw file has no header, so the whole file counts: 300 plus the three bytes "xyz"
// gives 303.
TEST_F(CliTest, SmbiosQueryPrintsTheTableSizeOfTheFile) {
    struct Case {
        std::string what;
        std::string file;
        std::size_t size;
    };
    std::vector<Case> cases;
    // One end-of-table structure whose string-set fills the 300 bytes.
    const std::string table =
        std::string("\x7f\x04\x00\x00", 4) + std::string(294, 'x') + std::string(2, '\0');
    cases.push_back(
        {"dump-bin", root_.WriteFile("t.dumpbin", DumpBinOf(table) + std::string(64, '\0')), 300});
    cases.push_back({"raw", root_.WriteFile("t.raw", table + "xyz"), 303});
    // This case is added only when the shared data file is available; without it the two synthetic
    // files still run.
    if (const std::string real = zr::test::SharedDataPath("smbios/dell-r630-2s-one-empty.raw");
        !real.empty()) {
        cases.push_back({"real raw", real, SlurpFile(real).size()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The options follow the command here and precede it in the JSON run below, so both
        // positions are exercised with the same query.
        Result mof = Run({"query", "SELECT Size FROM MSSmBios_RawSMBiosTables", "--namespace", "root\\wmi",
                          "--smbios", c.file});
        ASSERT_EQ(mof.exit_code, 0) << mof.err;
        // The closing semicolon keeps a longer number that starts with the same digits, such as
        // 3000 for 300, from matching.
        EXPECT_NE(mof.out.find("Size = " + std::to_string(c.size) + ";"), std::string::npos) << mof.out;
        EXPECT_EQ(mof.out.find("SMBiosData"), std::string::npos) << mof.out;
        Result json = Run({"--format", "json", "--smbios", c.file, "--namespace", "root\\wmi", "query",
                           "SELECT Size FROM MSSmBios_RawSMBiosTables"});
        ASSERT_EQ(json.exit_code, 0) << json.err;
        EXPECT_NE(json.out.find("\"Size\":" + std::to_string(c.size) + ","), std::string::npos) << json.out;
        // A property that the SELECT leaves out is absent from the MOF text but present as null in
        // JSON, hence the opposite checks on SMBiosData.
        EXPECT_NE(json.out.find("\"SMBiosData\":null"), std::string::npos) << json.out;
    }
}

// Files that hold no table or dump, and paths of another computer: an error that names the file
// and what is wrong with it, never an abort, never a quiet empty answer.
TEST_F(CliTest, HostileInputFilesAndPathsAreRefusedWithTheirReason) {
    const std::string sample = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
    const std::string huge = root_.WriteFile("huge.raw", "");
    // Grows the empty file to 100 MiB without writing data, which is far over the limit of 1048576
    // bytes that the message names.
    ASSERT_EQ(::truncate(huge.c_str(), 100 << 20), 0);
    const std::string folder = root_.Path() + "/folder";
    std::filesystem::create_directories(folder);
    // Each entry pairs a command line with a fragment its error must contain. In zeros.raw the
    // length byte at offset 1 is 0. In text.raw that byte is the letter 'a', 97, while the text
    // has just 36 bytes, so the structure runs past the end. far.bin keeps the first 0x18 header
    // bytes but replaces the address with 0x00010000, 65536, in a file of 32 bytes, and its stated
    // table length is 0.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--smbios", folder, "enum", "ZR_ProcessorChip"}, folder + ": is a directory"},
        {{"--smbios", "/dev/zero", "enum", "ZR_ProcessorChip"}, "/dev/zero: more than 1048576 bytes"},
        {{"--smbios", huge, "enum", "ZR_ProcessorChip"},
         huge + ": more than 1048576 bytes, too large for an SMBIOS table"},
        {{"--smbios", "/dev/null", "enum", "ZR_ProcessorChip"}, "/dev/null: holds no structure table"},
        {{"--smbios", root_.WriteFile("zeros.raw", std::string(4096, '\0')), "smbios"},
         "not an SMBIOS table (the first structure's length byte is 0"},
        {{"--smbios", root_.WriteFile("text.raw", "Handle 0x0400, DMI type 4, 48 bytes\n"), "inventory"},
         "not an SMBIOS table (the first structure runs past the end"},
        {{"--smbios",
          root_.WriteFile("far.bin",
                          DumpBinOf("").substr(0, 0x18) + std::string("\0\0\1\0", 4) + std::string(4, '\0')),
          "enum", "ZR_Processor"},
         "holds no structure table"},
        {{"--smbios", sample, "--cpuid", "/dev/null", "enum", "ZR_ProcessorCacheMemory"},
         "/dev/null: no CPUID leaf lines"},
        {{"--cpuid", folder, "cpuid-caches"}, folder + ": is a directory"},
        {{"cpuid-caches", "--cpuid", root_.WriteFile("binary.raw", std::string("\x7f\x04\0\0\0\0", 6))},
         "no CPUID leaf lines"},
        {{"--smbios", sample, "get", "\\\\otherhost\\root\\ZRX:ZR_Processor.DeviceID=\"Proc 1\""},
         "names the computer otherhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Nothing may reach standard output, so a script reading it cannot take a refused file for
        // an empty result.
        EXPECT_EQ(r.out, "");
    }
    // The local computer, by ".", is still answered.
    const Result local = Run({"--smbios", sample, "get",
                              "\\\\.\\root\\ZRX:ZR_Processor.CreationClassName="
                              "\"ZR_Processor\",DeviceID=\"Proc 1\""});
    EXPECT_EQ(local.exit_code, 0) << local.err;
}

// A FIFO (a table piped in) is read once, for the check and for the provider's queries alike.
TEST_F(CliTest, ATablePipedThroughAFifoIsReadOnce) {
    const std::string fifo = root_.Path() + "/table.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string table = SlurpFile(std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw");
    // The writer is waiting in its open before zrwmi starts, as a shell's writer of a pipe is by
    // the time a reader looks: a FIFO that has no writer yet reads as empty.
    std::atomic<pid_t> writer_id{0};
    std::thread writer([&] {
        writer_id = static_cast<pid_t>(::syscall(SYS_gettid));
        // Opening a FIFO for writing blocks until a reader opens it. The temporary stream is
        // destroyed at the end of the statement, which closes the FIFO and gives the reader its
        // end of file.
        std::ofstream(fifo, std::ios::binary) << table;
    });
    // Tells whether the writer is blocked in its open. The kernel file starts with the number of
    // the system call a blocked thread is in, and with the word "running" otherwise, so a failed
    // numeric read also means not yet.
    const auto in_open = [&] {
        const pid_t id = writer_id.load();
        if (id == 0) return false;
        std::ifstream state("/proc/self/task/" + std::to_string(id) + "/syscall");
        long number = -1;
        return static_cast<bool>(state >> number) && number == SYS_openat;
    };
    // Polls every millisecond, for at least ten seconds in the worst case, and then goes on
    // regardless so that the wait itself cannot hang.
    for (int i = 0; i < 10000 && !in_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Result r = Run({"--smbios", fifo, "enum", "ZR_ProcessorChip", "--format", "json"});
    writer.join();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One JSON object per chip, and the example table describes two sockets. A second read of the
    // FIFO would find the data already consumed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 2) << r.out;
}

TEST_F(CliTest, ClassesListsTheEighteenClassesAndTheirSiblings) {
    Result r = Run({"classes", "--namespace", "root\\ZRX"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Sets make the comparison independent of the listing order, yet exact: a missing name, an
    // additional name or a stray heading line makes it fail.
    std::set<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) listed.insert(line);
    const std::set<std::string> expected = {"ZR_ProcessorCollection",
                                            "ZR_PhysicalMemberOfProcessorCollection",
                                            "ZR_ProcessorGroupHostedCollection",
                                            "ZR_Processor",
                                            "ZR_ProcessorCacheMemory",
                                            "ZR_AssociatedProcessorCacheMemory",
                                            "ZR_SystemProcessor",
                                            "ZR_SystemPhysicalProcessor",
                                            "ZR_ProcessorChip",
                                            "ZR_RealizesProcessor",
                                            "ZR_ProcessorLocation",
                                            "ZR_ProcessorElementLocation",
                                            "ZR_ProcessorCore",
                                            "ZR_HardwareThread",
                                            "ZR_ProcessorCapabilities",
                                            "ZR_ProcessorCoreComponent",
                                            "ZR_HWThreadComponent",
                                            "ZR_ProcessorElementCapabilities",
                                            "ZR_CommonLogEntry",
                                            "ZR_WinComputerSystem",
                                            "ZR_ComputerSystemChassis"};
    EXPECT_EQ(listed, expected);
}

// A --format before smbios or cpuid-caches reaches them; one after the command still wins.
TEST_F(CliTest, LeadingFormatReachesCommandsThatReadTheirOwn) {
    const std::string table = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
    struct Case {
        std::vector<std::string> args;
        bool json;
    };
    const Case cases[] = {
        {{"--format", "json", "--smbios", table, "smbios"}, true},
        {{"--smbios", table, "--format", "text", "smbios"}, false},
        {{"--format", "json", "--smbios", table, "smbios", "--format", "text"}, false},
        {{"--format", "json", "cpuid-caches"}, true},
        {{"--format", "text", "cpuid-caches"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1] + " ... " + c.args.back());
        Result r = Run(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // front() needs a non-empty string, so this must stop the test before the next check.
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.front() == '[', c.json) << r.out.substr(0, 80);
    }
    // mof is a format that smbios does not offer, so it counts as a usage error, 2, and not as a
    // failed request.
    EXPECT_EQ(Run({"--format", "mof", "--smbios", table, "smbios"}).exit_code, 2);
}

TEST_F(CliTest, VersionAndHelpExitZeroAndLeaveTheRootAlone) {
    Result version = Run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "zrwmi " ZR_VERSION "\n");
    Result help = Run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(help.out.rfind("usage: zrwmi --help | --version\n", 0), 0u) << help.out;
    // Run passes the root even here, so this shows that neither option sets up the registry folder
    // under it.
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "/registry"));
}

// Covers a missing command, unknown commands and options, option values that are missing or out of
// range, and too few or too many arguments. The usage text must go to standard error and leave
// standard output empty.
TEST_F(CliTest, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nope"},
        {"--bogus", "x", "classes"},
        {"--format", "xml", "classes"},
        {"classes", "--format"},
        {"classes", "extra"},
        {"enum"},
        {"get", "a", "b"},
        {"query"},
        {"mofcomp"},
        {"register", "x"},
        {"shell", "--threads", "0"},
        {"enum", "ZR_ProcessorChip", "--smbios"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        Result r = Run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("usage: zrwmi"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CliTest, FailedRequestsExitOneWithTheStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string status_line;
    };
    const Case cases[] = {
        {{"get", "ZR_Nope.Name=\"x\""}, "0x80041002 (WBEM_E_NOT_FOUND)"},
        {{"get", "ZR_ComputerSystemChassis.CreationClassName=\"ZR_ComputerSystemChassis\",Tag=\"nope\""},
         "0x80041002 (WBEM_E_NOT_FOUND)"},
        {{"get", "ZR_ComputerSystemChassis.Tag="}, "0x8004103A (WBEM_E_INVALID_OBJECT_PATH)"},
        {{"query", "SELECT * FROM"}, "0x80041017 (WBEM_E_INVALID_QUERY)"},
        {{"enum", "ZR_Nope"}, "0x80041010 (WBEM_E_INVALID_CLASS)"},
        {{"classes", "--namespace", "root\\Nope"}, "0x8004100E (WBEM_E_INVALID_NAMESPACE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        Result r = Run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        // Standard error has a fixed layout for these failures: the first line is exactly the code
        // and its name, and the second is a reason whose wording is left open.
        std::istringstream lines(r.err);
        std::string status, reason;
        std::getline(lines, status);
        std::getline(lines, reason);
        EXPECT_EQ(status, c.status_line) << r.err;
        EXPECT_FALSE(reason.empty());
    }
    // A table file that cannot be opened fails the run even for classes, which asks for no SMBIOS
    // data.
    Result missing = Run({"--smbios", "/nonexistent/table.raw", "classes"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("/nonexistent/table.raw"), std::string::npos) << missing.err;
}

// The values sit at the edges of their types, so a wrong conversion shows. Big is the largest
// uint64 and Low the smallest sint64; Count read as signed 32-bit would print -294967296, and
// 65535 read as signed 16-bit would print -1. Unset gets no value and must appear as null, not be
// dropped.
TEST_F(CliTest, MofcompKeepsClassesAndJsonWritesEveryKind) {
    const std::string mof = root_.WriteFile("parts.mof", R"(#pragma namespace("\\\\.\\root\\ZRX")
class ZT_Kinds {
    [Key] string Name;
    uint64 Big;
    sint64 Low;
    uint32 Count;
    sint8 Small;
    boolean Flag;
    real64 Ratio;
    datetime When;
    uint16 Codes[];
    string Texts[];
    string Unset;
};
instance of ZT_Kinds { Name = "q\"b\\s\nn\tt é"; Big = 18446744073709551615; Low = -9223372036854775808;
    Count = 4000000000; Small = -5; Flag = TRUE; Ratio = 0.5; When = "20240102030405.000000+000";
    Codes = {1, 65535}; Texts = {"x", "y"}; };
)");
    Result compiled = Run({"mofcomp", mof});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    // A separate process from the mofcomp run, so the class and its instance must have been stored
    // under the root to be found here.
    Result r = Run({"--format", "json", "enum", "ZT_Kinds"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& expected :
         {std::string(R"("__CLASS":"ZT_Kinds")"), std::string(R"("Name":"q\"b\\s\nn\tt é")"),
          std::string(R"("Big":18446744073709551615)"), std::string(R"("Low":-9223372036854775808)"),
          std::string(R"("Count":4000000000)"), std::string(R"("Small":-5)"), std::string(R"("Flag":true)"),
          std::string(R"("Ratio":0.5)"), std::string(R"("When":"20240102030405.000000+000")"),
          std::string(R"("Codes":[1,65535])"), std::string(R"("Texts":["x","y"])"),
          std::string(R"("Unset":null)")}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    EXPECT_EQ(r.out.front(), '[');
    Result bad = Run({"mofcomp", root_.WriteFile("bad.mof", "class ZT_Bad {\n  uint32 ;\n};\n")});
    EXPECT_EQ(bad.exit_code, 1);
    // The member without a name is on the second line of bad.mof, and the error must give that
    // position.
    EXPECT_NE(bad.err.find("bad.mof:2:"), std::string::npos) << bad.err;
}

TEST_F(CliTest, ShellRunsLinesInOneProcess) {
    // The lines cover double and single quoting, an empty line, a comment, a format option for one
    // line only, a failing get and a nested shell.
    Result r =
        Run({"shell"},
            "query \"SELECT * FROM ZR_ComputerSystemChassis\"\n"
            "\n# a comment\n"
            "--format json get "
            "'ZR_ComputerSystemChassis.CreationClassName=\"ZR_ComputerSystemChassis\",Tag=\"Chassis 0\"'\n"
            "get ZR_Nope.Name=1\n"
            "shell\n");
    // The failing get alone would give 1; the nested shell is a usage error, so 2 is expected. The
    // outputs checked below show that the lines before it were still carried out.
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.out.find("instance of ZR_ComputerSystemChassis"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"__CLASS":"ZR_ComputerSystemChassis")"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("0x80041002 (WBEM_E_NOT_FOUND)"), std::string::npos) << r.err;
}

// A shell line never reads the shell's own input: reg delete without /f gets no answer, refuses as
// reg.exe does, and the next line still runs. Every command's output, the tables of smbios and
// cpuid-caches included, comes in line order.
TEST_F(CliTest, ShellLinesLeaveTheShellsInputAloneAndWriteInLineOrder) {
    const std::string sample = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
    // If the unconfirmed delete read the shell's input, it would take the reg query line as its
    // answer. The query finding "kept" later shows that the line ran and that the key survived.
    Result r = Run({"--smbios", sample, "shell"},
                   "reg add HKLM\\Software\\ZrShell /v A /d kept /f\n"
                   "reg delete HKLM\\Software\\ZrShell\n"
                   "reg query HKLM\\Software\\ZrShell /v A\n"
                   "smbios\n"
                   "query \"SELECT * FROM ZR_ComputerSystemChassis\"\n"
                   "cpuid-caches\n"
                   "smbios --format json\n");
    // The lines after the refused delete succeed, so a later success must not reset the shell's
    // status to 0.
    EXPECT_EQ(r.exit_code, 1) << r.err;  // the refused delete
    // End of the previous match. Each search starts there, so the texts must occur in exactly this
    // order, not merely somewhere in the output.
    std::size_t at = 0;
    for (const std::string expected :
         {"The operation completed successfully.", "Permanently delete the registry key",
          "The operation was canceled by the user.", "REG_SZ    kept",
          "Processor structure 0:", "Processor structure 1:", "instance of ZR_ComputerSystemChassis",
          "Level  ", "[\n  {\"index\": 0"}) {
        const std::size_t found = r.out.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "'" << expected << "' after offset " << at << " of\n" << r.out;
        at = found + expected.size();
    }
}

// With several threads, each line's output is still one piece of the shell's output.
TEST_F(CliTest, ShellThreadsWriteEachTableAsOnePiece) {
    const std::string sample = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
    // Reference copies of both tables, made by single commands, against which the threaded output
    // is compared byte for byte.
    const Result smbios = Run({"--smbios", sample, "smbios"});
    const Result caches = Run({"cpuid-caches"});
    ASSERT_EQ(smbios.exit_code, 0) << smbios.err;
    ASSERT_EQ(caches.exit_code, 0) << caches.err;
    std::string lines;
    for (int i = 0; i < 8; ++i) lines += "smbios\ncpuid-caches\n";
    const Result r = Run({"--smbios", sample, "shell", "--threads", "4"}, lines);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int tables = 0;
    // Cuts one whole table off the front per round. Threads may finish in any order, so either
    // table is accepted next; a table broken up by another thread's output matches neither and
    // fails with its offset.
    for (std::string_view rest = r.out; !rest.empty(); ++tables) {
        if (rest.substr(0, smbios.out.size()) == smbios.out) {
            rest.remove_prefix(smbios.out.size());
        } else if (rest.substr(0, caches.out.size()) == caches.out) {
            rest.remove_prefix(caches.out.size());
        } else {
            FAIL() << "not a whole table at offset " << r.out.size() - rest.size() << " of\n" << r.out;
        }
    }
    // Eight rounds of two commands; a lost or doubled table would change the count.
    EXPECT_EQ(tables, 16);
}

// zrwmi serve runs in zrwmi-serve: a zrwmi without it beside (or in the installed helper folder)
// says where it looked, and fails.
TEST_F(CliTest, ServeWithoutTheServerToolSaysWhereItLooked) {
    namespace fs = std::filesystem;
    const fs::path alone = fs::path(root_.Path()) / "alone";
    const fs::path bin = alone / "bin";
    fs::create_directories(bin);
    // Copies just the tool and two libraries, which leaves zrwmi-serve out of the new bin folder.
    for (const char* file : {"zrwmi", "libzr_com.so", "libzr_platform.so"})
        fs::copy_file(zr::test::BuildBinPath(file), bin / file);
    // zrwmi finds its libraries in the installed library folder, which the build tree links to bin.
    fs::copy(fs::path(zr::test::BuildBinPath("")).parent_path().parent_path() / "lib", alone / "lib",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string out = (alone / "err").string();
    // Standard error goes to a file because system() returns only a wait status, which has to be
    // unpacked with WIFEXITED and WEXITSTATUS.
    const std::string command = (bin / "zrwmi").string() + " --root " + root_.Path() + " serve 2>" + out;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = SlurpFile(out);
    EXPECT_NE(err.find("zrwmi-serve, which is not installed"), std::string::npos) << err;
    // The message must name the path beside the copied binary, which shows that the search starts
    // from where zrwmi itself lies and not from the build tree.
    EXPECT_NE(err.find((bin / "zrwmi-serve").string()), std::string::npos) << err;
}

}  // namespace
