// Association queries through zrwmi and the real provider on the two-socket sample table: what a
// processor is associated with, the associations naming it, and paths that name nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/host/zrwmi_child.h"

namespace zr::host::test {
namespace {

// Every value of "key":"..." in zrwmi's JSON output, unescaped.
std::vector<std::string> JsonValues(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    // The marker includes the value's opening quote, so a key with a number, null or array as its
    // value is passed over.
    const std::string marker = "\"" + key + "\":\"";
    for (std::size_t at = json.find(marker); at != std::string::npos; at = json.find(marker, at)) {
        std::string value;
        std::size_t i = at + marker.size();
        for (; i < json.size() && json[i] != '"'; ++i) {
            // Drops the backslash and keeps the character after it, so an escaped quote joins the
            // value instead of ending it: a\"b is read as a"b, and a doubled backslash as one.
            if (json[i] == '\\' && i + 1 < json.size()) ++i;
            value += json[i];
        }
        values.push_back(value);
        // The search goes on from the closing quote, so text inside a value just read is not taken
        // for another key.
        at = i;
    }
    return values;
}

// Counts objects by their __CLASS value, so results can be compared whatever order they come in; a
// class that is not expected also shows up as a difference.
std::map<std::string, int> CountByClass(const std::string& json) {
    std::map<std::string, int> counts;
    for (const std::string& name : JsonValues(json, "__CLASS")) ++counts[name];
    return counts;
}

class AssociationsCli : public ::testing::Test {
  protected:
    // Puts the output format and the sample table in front of the subcommand, so tests pass only
    // the subcommand and its arguments. JSON output is what JsonValues relies on.
    ZrwmiResult Zrwmi(std::vector<std::string> args) {
        args.insert(args.begin(), {"--format", "json", "--smbios",
                                   std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw"});
        return RunZrwmi(root_, args);
    }
    // The __PATH of each processor, in enumeration order.
    std::vector<std::string> ProcessorPaths() {
        ZrwmiResult r = Zrwmi({"enum", "ZR_Processor"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return JsonValues(r.out, "__PATH");
    }

    // GoogleTest builds a new fixture object for each test, so the runs within one test share this
    // root and separate tests do not.
    zr::test::TempRoot root_;
};

// Expects 20 objects for the first processor: one system, one chip, 16 cores, one cache and one
// capabilities object.
TEST_F(AssociationsCli, AProcessorIsAssociatedWithItsPackageCoresCachesCapabilitiesAndSystem) {
    const std::vector<std::string> processors = ProcessorPaths();
    ASSERT_EQ(processors.size(), 2u);
    ZrwmiResult r = Zrwmi({"query", "ASSOCIATORS OF {" + processors[0] + "}"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::map<std::string, int> expected = {{"ZR_WinComputerSystem", 1},
                                                 {"ZR_ProcessorChip", 1},
                                                 {"ZR_ProcessorCore", 16},
                                                 {"ZR_ProcessorCacheMemory", 1},
                                                 {"ZR_ProcessorCapabilities", 1}};
    EXPECT_EQ(CountByClass(r.out), expected);
    const std::vector<std::string> paths = JsonValues(r.out, "__PATH");
    // A set drops repeated paths, so equal sizes mean that no object came back twice.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "an end twice";
    // The tags carry the socket's name; a part of the second processor would show another slot
    // here.
    for (const std::string& tag : JsonValues(r.out, "Tag"))
        EXPECT_NE(tag.find("Slot: 1"), std::string::npos) << tag;
}

TEST_F(AssociationsCli, ReferencesWithAssocClassAndAssociatorsWithResultClass) {
    const std::vector<std::string> processors = ProcessorPaths();
    ASSERT_EQ(processors.size(), 2u);
    // The same kind of query for the second processor, cut down to one association class: one
    // association for each of its 16 cores.
    ZrwmiResult refs = Zrwmi(
        {"query", "REFERENCES OF {" + processors[1] + "} WHERE AssocClass = ZR_ProcessorCoreComponent"});
    ASSERT_EQ(refs.exit_code, 0) << refs.err;
    EXPECT_EQ(CountByClass(refs.out), (std::map<std::string, int>{{"ZR_ProcessorCoreComponent", 16}}));
    // The reference stored in the association must equal the processor's __PATH character for
    // character.
    for (const std::string& group : JsonValues(refs.out, "GroupComponent")) EXPECT_EQ(group, processors[1]);

    // Keywords and the filter name are in lower case here, which must make no difference.
    ZrwmiResult chips =
        Zrwmi({"query", "associators of {" + processors[1] + "} where resultclass = ZR_ProcessorChip"});
    ASSERT_EQ(chips.exit_code, 0) << chips.err;
    const std::vector<std::string> tags = JsonValues(chips.out, "Tag");
    ASSERT_EQ(tags.size(), 1u) << chips.out;
    EXPECT_NE(tags[0].find("Slot: 2"), std::string::npos) << tags[0];
}

TEST_F(AssociationsCli, MalformedQueriesAndPathsThatNameNothing) {
    const std::vector<std::string> processors = ProcessorPaths();
    ASSERT_EQ(processors.size(), 2u);
    // In order: a path without braces, a filter without a value, ResultRole, which REFERENCES OF
    // does not take, and empty braces.
    for (const std::string& query :
         {"ASSOCIATORS OF " + processors[0], "ASSOCIATORS OF {" + processors[0] + "} WHERE ResultClass",
          "REFERENCES OF {" + processors[0] + "} WHERE ResultRole = PartComponent",
          std::string("ASSOCIATORS OF {}")}) {
        SCOPED_TRACE(query);
        ZrwmiResult r = Zrwmi({"query", query});
        EXPECT_EQ(r.exit_code, 1);
        // Searching backwards from position 0 can match only at the start, so the result is 0
        // exactly when the error output begins with this code, WBEM_E_INVALID_QUERY.
        EXPECT_EQ(r.err.rfind("0x80041017", 0), 0u) << r.err;
    }

    ZrwmiResult refs =
        Zrwmi({"query", "REFERENCES OF {" + processors[0] + "} WHERE ResultClass = ZR_SystemProcessor"});
    // A processor belongs to one system, so a single association is expected, and its path serves
    // the checks below.
    ASSERT_EQ(refs.exit_code, 0) << refs.err;
    const std::vector<std::string> association = JsonValues(refs.out, "__PATH");
    ASSERT_EQ(association.size(), 1u) << refs.out;
    // The unaltered path must work first; then the failure below can only come from the changed
    // letter.
    ASSERT_EQ(Zrwmi({"get", association[0]}).exit_code, 0);
    // One character of the embedded processor path changed: the case of a key value counts.
    std::string altered = association[0];
    const std::size_t at = altered.find("Proc 1");
    // Writing through npos would be out of bounds, so the test stops if the text is not there.
    ASSERT_NE(at, std::string::npos);
    altered[at] = 'p';
    ZrwmiResult get = Zrwmi({"get", altered});
    EXPECT_EQ(get.exit_code, 1);
    // The code is WBEM_E_NOT_FOUND: the path is well formed but names no association.
    EXPECT_EQ(get.err.rfind("0x80041002", 0), 0u) << get.err;

    std::string processor = processors[0];
    processor[processor.find("Proc 1")] = 'p';
    // The same change in a source path. A source that does not exist is an error, not an empty
    // result.
    ZrwmiResult none = Zrwmi({"query", "ASSOCIATORS OF {" + processor + "}"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err.rfind("0x80041002", 0), 0u) << none.err;
}

}  // namespace
}  // namespace zr::host::test
