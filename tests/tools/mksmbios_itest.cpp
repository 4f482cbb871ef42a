// zr-mksmbios end to end: the committed sample tables are what their descriptions make, and a
// description with an error names its line and fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_root.h"

namespace {

// Binary mode keeps the bytes as they are, and a missing file reads as empty.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the command's own exit code, or -1 when the shell could not be started or ended by a
// signal.
int Exit(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The source tree (this file lies two folders below it).
std::string Source() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Each description is built in three formats, and the committed .raw file, which holds the bare
// table, is the reference for the first two.
TEST(Mksmbios, TheSampleTablesAreWhatTheirDescriptionsMake) {
    const std::string tool = zr::test::BuildBinPath("zr-mksmbios");
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "zr-mksmbios is not built";
    zr::test::TempRoot root;
    for (const char* name : {"two-socket-server", "one-socket-workstation"}) {
        SCOPED_TRACE(name);
        const std::string base = Source() + "/examples/" + name;
        const std::string out = root.Path() + "/" + name + ".raw";
        ASSERT_EQ(Exit("'" + tool + "' '" + base + ".txt' '" + out + "'"), 0);
        // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message.
        EXPECT_TRUE(Read(out) == Read(base + ".raw")) << "regenerate the sample with zr-mksmbios";
        const std::string dump = root.Path() + "/" + name + ".dumpbin";
        ASSERT_EQ(Exit("'" + tool + "' '" + base + ".txt' '" + dump + "' --format dumpbin"), 0);
        EXPECT_EQ(Read(dump).substr(0, 4), "_SM_");
        // In the dumpbin format the table starts at 0x20, after the entry point, and must equal
        // the raw file byte for byte.
        EXPECT_TRUE(Read(dump).substr(0x20) == Read(base + ".raw"));
        const std::string image = root.Path() + "/" + name + ".img";
        ASSERT_EQ(Exit("'" + tool + "' '" + base + ".txt' '" + image + "' --format memimage"), 0);
        // A memory image is 1 MiB whatever the size of the table.
        EXPECT_EQ(std::filesystem::file_size(image), 0x100000u);
    }
}

TEST(Mksmbios, ErrorsNameTheLineAndUsageErrorsExit2) {
    const std::string tool = zr::test::BuildBinPath("zr-mksmbios");
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "zr-mksmbios is not built";
    zr::test::TempRoot root;
    const std::string bad = root.WriteFile("bad.txt", "processor cores=8\nprocessor cores=lots\n");
    const std::string err = root.Path() + "/err.txt";
    EXPECT_EQ(Exit("'" + tool + "' '" + bad + "' '" + root.Path() + "/o.raw' 2>'" + err + "'"), 1);
    EXPECT_NE(Read(err).find("line 2: "), std::string::npos) << Read(err);
    // The output path is missing here. The description is still the faulty one, so a result of 2
    // shows that the command line is judged before the file's contents.
    EXPECT_EQ(Exit("'" + tool + "' '" + bad + "' 2>/dev/null"), 2);
    EXPECT_EQ(Exit("'" + tool + "' '" + bad + "' o.raw --format elf 2>/dev/null"), 2);
}

}  // namespace
