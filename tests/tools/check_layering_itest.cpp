// tools/check-layering.py on the real tree and on a copy of its folders with includes planted
// against the layering: each planted include is named with its file, line and the two folders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

std::string Source() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// exit_code stays -1 when the command could not be started, and is also -1 when it ended without a
// normal exit.
struct Checked {
    int exit_code = -1;
    std::string out;
};

// Only standard output is captured, because the shell discards standard error.
Checked CheckLayering(const std::string& tree) {
    const std::string command =
        "python3 '" + Source() + "/tools/check-layering.py' '" + tree + "' 2>/dev/null";
    Checked result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // Output is drained to its end before pclose; a child blocked on a full pipe would otherwise
    // never finish.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(CheckLayering, TheTreeFollowsItsLayering) {
    const Checked r = CheckLayering(Source());
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(CheckLayering, IncludesAgainstTheLayeringAndFoldersWithoutARowAreNamed) {
    zr::test::TempRoot root;
    const std::string tree = root.Path() + "/tree";
    // The folders of the real tree, without their files.
    for (const fs::directory_entry& top : fs::directory_iterator(Source())) {
        const std::string name = top.path().filename().string();
        // Build output and dot folders are left out of the copied tree.
        if (!top.is_directory() || name == "build" || name[0] == '.') continue;
        // The top folder is made separately because the recursive iterator does not yield its own
        // starting folder.
        fs::create_directories(tree + "/" + name);
        for (const fs::directory_entry& sub : fs::recursive_directory_iterator(top.path())) {
            if (sub.is_directory())
                fs::create_directories(tree + "/" + fs::relative(sub.path(), Source()).string());
        }
    }
    // Covers three permitted kinds of include: another folder of the tree, a library header in
    // quotes, and a system header.
    const std::string allowed =
        "#include \"inventory/processor_inventory.h\"\n#include \"gtest/gtest.h\"\n#include <vector>\n";
    root.WriteFile("tree/provider/fine.cpp", allowed);
    root.WriteFile("tree/host/cli/fine.cpp",
                   "#include \"host/cimxml/cimxml_server.h\"\n#include \"log/trace.h\"\n");
    root.WriteFile("tree/platform/posix/fine.inc", "#include \"platform/files.h\"\n");
    // The permitted files must pass first, so that the later exit code 1 can come only from the
    // files planted below.
    ASSERT_EQ(CheckLayering(tree).exit_code, 0) << CheckLayering(tree).out;

    root.WriteFile("tree/provider/up.cpp", "// a comment\n#include \"host/paths/wql.h\"\n");
    // A nested folder can have its own layer: host/cli may include host/cimxml, as fine.cpp shows,
    // but host may not include host/cli.
    root.WriteFile("tree/host/down.cpp", "#include \"host/cli/command.h\"\n");
    // Checks that .inc files are scanned as well, and that a file in platform/posix is reported
    // under platform.
    root.WriteFile("tree/platform/posix/up.inc", "#include \"com/com_types.h\"\n");
    root.WriteFile("tree/smbios/test_only.cpp", "#include \"tests/support/temp_root.h\"\n");
    // This file has no include at all; the complaint is about its folder, which the script's
    // layering does not know.
    root.WriteFile("tree/newfolder/new.cpp", "int x;\n");
    const Checked r = CheckLayering(tree);
    EXPECT_EQ(r.exit_code, 1);
    for (const char* expected : {"provider/up.cpp:2: provider -> host/paths (host/paths/wql.h)",
                                 "host/down.cpp:1: host -> host/cli (host/cli/command.h)",
                                 "platform/posix/up.inc:1: platform -> com (com/com_types.h)",
                                 "smbios/test_only.cpp:1: smbios -> tests (tests/support/temp_root.h)",
                                 "folder newfolder holds C++ sources but has no row"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    // Every permitted file is named fine, so one search shows that none of them was reported.
    EXPECT_EQ(r.out.find("fine"), std::string::npos) << r.out;
}

}  // namespace
