// zrwmi cpuid-caches end to end: the descriptors of a replayed dump, as text and as JSON.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_root.h"

namespace {

// An exit code of -1 means that the command could not be started or did not end by a normal exit.
struct CommandResult {
    int exit_code = -1;
    std::string out;
};

// The line goes through the shell unquoted, so arguments must hold no spaces or shell characters
// within a path. Error output is dropped, leaving only standard output in out.
CommandResult RunZrwmi(const std::string& arguments) {
    CommandResult run;
    const std::string command = zr::test::BuildBinPath("zrwmi") + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // Called after the output has been read to its end, so the child cannot block on a full pipe.
    // The result is a wait status, from which the exit code has to be extracted.
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The expected sizes follow from the dump: the top byte of 0x40020140 is 64 KB, and the upper half
// of 0x04008140 is 0x0400, or 1024 KB. The level 3 register is 0, so no third level is listed.
TEST(CpuidCachesCommand, ShowsTheDescriptorsOfADump) {
    zr::test::TempRoot root;
    // AMD: L1 data 64 KB 2-way, L1 instruction 64 KB fully associative, L2 1 MB 16-way, no L3.
    const std::string dump =
        root.WriteFile("dump.txt",
                       "CPU:\n"
                       "   0x00000000 0x00: eax=0x00000001 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n"
                       "   0x80000000 0x00: eax=0x80000008 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                       "   0x80000005 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x40020140 edx=0x40ff0140\n"
                       "   0x80000006 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x04008140 edx=0x00000000\n");

    const CommandResult json = RunZrwmi("cpuid-caches --cpuid " + dump + " --format json");
    ASSERT_EQ(json.exit_code, 0);
    // The whole output is compared, so key order, spacing and the final newline are fixed as well.
    EXPECT_EQ(
        json.out,
        "[\n"
        "  {\"level\": 1, \"cache_type\": 3, \"type\": \"data\", \"size_kb\": 64, \"associativity\": 3, "
        "\"associativity_text\": \"2-way\", \"line_size\": 64, \"shared_by\": 1},\n"
        "  {\"level\": 1, \"cache_type\": 2, \"type\": \"instruction\", \"size_kb\": 64, \"associativity\": "
        "5, "
        "\"associativity_text\": \"full\", \"line_size\": 64, \"shared_by\": 1},\n"
        "  {\"level\": 2, \"cache_type\": 4, \"type\": \"unified\", \"size_kb\": 1024, \"associativity\": 7, "
        "\"associativity_text\": \"16-way\", \"line_size\": 64, \"shared_by\": 1}\n"
        "]\n");

    const CommandResult text = RunZrwmi("cpuid-caches --cpuid " + dump);
    ASSERT_EQ(text.exit_code, 0);
    EXPECT_NE(text.out.find("1024 7 (16-way)"), std::string::npos) << text.out;

    // An unknown format gives exit code 2, while a dump that cannot be read gives 1.
    EXPECT_EQ(RunZrwmi("cpuid-caches --format xml").exit_code, 2);
    EXPECT_EQ(RunZrwmi("cpuid-caches --cpuid " + root.Path() + "/missing.txt").exit_code, 1);
}

}  // namespace
