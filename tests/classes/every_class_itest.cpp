// End to end through zrwmi, which loads the provider library through its registration: every
// instance that `enum` lists comes back from `get` of its __PATH, the same property by property.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

// Drives the zrwmi command line as a child process and compares its JSON output as text.
// CheckTable stores a change counter in a temporary root, then enumerates the classes of this
// table one by one, turning the path of each object into a `get` line and keeping the object's
// text as the expected answer. One `shell` run then works through the whole script, so its answers
// have to come back in the order of the enumerations. A separate case sends paths that match no
// instance and looks for the status code in the output.
const char* const kClasses[] = {
    "ZR_ProcessorChip",
    "ZR_Processor",
    "ZR_ProcessorCore",
    "ZR_HardwareThread",
    "ZR_ProcessorCacheMemory",
    "ZR_ProcessorCapabilities",
    "ZR_ProcessorLocation",
    "ZR_ProcessorCollection",
    "ZR_SystemProcessor",
    "ZR_SystemPhysicalProcessor",
    "ZR_RealizesProcessor",
    "ZR_ProcessorCoreComponent",
    "ZR_HWThreadComponent",
    "ZR_AssociatedProcessorCacheMemory",
    "ZR_ProcessorElementCapabilities",
    "ZR_ProcessorElementLocation",
    "ZR_PhysicalMemberOfProcessorCollection",
    "ZR_ProcessorGroupHostedCollection",
};

// Standard output of a command; *exit_code its exit status.
std::string RunCommand(const std::string& command, int* exit_code) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // *exit_code stays unwritten here, which is why callers preset it to -1: a command that could
    // not be started then fails their check.
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // The pipe has been read to its end by now. A child ended by a signal has no exit status and
    // is reported as -1.
    const int status = pclose(pipe);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// The objects of a JSON array printed one object per line.
std::vector<std::string> ObjectLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this lands one past text.size(), which ends the loop.
        start = end + 1;
        // Without its separating comma, an object from the middle of a list compares equal to the
        // same object printed last or alone.
        if (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty() && line.front() == '{') lines.push_back(line);
    }
    return lines;
}

// The "__PATH" string of one object, with its JSON escapes undone.
std::string PathOf(const std::string& object) {
    const std::string marker = "\"__PATH\":\"";
    std::size_t at = object.find(marker);
    if (at == std::string::npos) return {};
    std::string path;
    for (at += marker.size(); at < object.size() && object[at] != '"'; ++at) {
        // The backslash is dropped and the character after it kept, so an escaped quote becomes
        // part of the path and does not end it.
        if (object[at] == '\\' && at + 1 < object.size()) ++at;
        path += object[at];
    }
    return path;
}

// every_class: whether the table yields instances of every class (older tables have no cores).
void CheckTable(const std::string& table, bool every_class) {
    zr::test::TempRoot root;
    const std::string zrwmi = zr::test::BuildBinPath("zrwmi") + " --root '" + root.Path() + "' --smbios '" +
                              table + "' --format json ";
    // A standing change counter keeps the inventory from rebuilding at every request.
    int counter_set = -1;
    RunCommand(zrwmi +
                   "reg add 'HKLM\\SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication' /v ZR_ProcessorEvent "
                   "/t REG_DWORD /d 7 /f",
               &counter_set);
    ASSERT_EQ(counter_set, 0);
    std::string session;
    std::vector<std::string> expected;
    for (const char* cls : kClasses) {
        int exit_code = -1;
        const std::vector<std::string> objects = ObjectLines(RunCommand(zrwmi + "enum " + cls, &exit_code));
        ASSERT_EQ(exit_code, 0) << cls;
        if (every_class) {
            EXPECT_FALSE(objects.empty()) << cls;
        }
        for (const std::string& object : objects) {
            const std::string path = PathOf(object);
            ASSERT_FALSE(path.empty()) << object;
            // The script line wraps the path in single quotes, so the path may not hold one
            // itself.
            ASSERT_EQ(path.find('\''), std::string::npos) << path;
            session += "get '" + path + "'\n";
            expected.push_back(object);
        }
    }
    const std::string script = root.WriteFile("gets.txt", session);
    int exit_code = -1;
    const std::vector<std::string> got =
        ObjectLines(RunCommand(zrwmi + "shell < '" + script + "'", &exit_code));
    EXPECT_EQ(exit_code, 0);
    // The loop below indexes both lists with one counter, and one missing answer would shift all
    // later ones against their expected objects.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
}

TEST(EveryClassEndToEnd, TwoSocketSampleTable) {
    CheckTable(std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw", true);
}

TEST(EveryClassEndToEnd, EightSocketServerWithEmptySockets) {
    const std::string table = zr::test::SharedDataPath("smbios/dell-pe8450-8s-4empty-2.x.dumpbin");
    if (table.empty()) GTEST_SKIP() << "shared data not present";
    CheckTable(table, false);
}

TEST(EveryClassEndToEnd, BadPathsFailWithTheirStatus) {
    zr::test::TempRoot root;
    const std::string zrwmi = zr::test::BuildBinPath("zrwmi") + " --root '" + root.Path() + "' --smbios '" +
                              std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw' ";
    struct Case {
        const char* path;
        const char* status;
    };
    // The last two paths give their key values in lower case, which must end in the same not-found
    // status as a tag that no package has.
    const Case cases[] = {
        {"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"no such package\"", "0x80041002"},
        {"ZR_Processor.CreationClassName=\"zr_processor\",DeviceID=\"Proc 1\"", "0x80041002"},
        {"ZR_ProcessorCore.InstanceID=\"zrx:zr_processorcore:001\"", "0x80041002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int exit_code = -1;
        // Standard error is merged in, so the status is found on whichever stream it is printed.
        const std::string output = RunCommand(zrwmi + "get '" + c.path + "' 2>&1", &exit_code);
        EXPECT_EQ(exit_code, 1);
        EXPECT_NE(output.find(c.status), std::string::npos) << output;
    }
}

}  // namespace
