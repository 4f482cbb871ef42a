// Association paths through zrwmi: an end that differs from the served one in a single character
// (letter case, server name, one key value) names nothing, except the ends that the class does not
// compare, where the instance comes back with the served end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/zrwmi_child.h"
#include "tests/support/temp_root.h"

namespace {

// A key value as it stands inside a path: a backslash before quotes and backslashes.
std::string Escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The JSON string value of a property of the first object, with its escapes undone.
std::string FirstString(const std::string& json, const std::string& property) {
    const std::string marker = "\"" + property + "\":\"";
    std::size_t at = json.find(marker);
    if (at == std::string::npos) return {};
    std::string value;
    for (at += marker.size(); at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\' && at + 1 < json.size()) ++at;
        value += json[at];
    }
    return value;
}

struct Association {
    const char* cls;
    const char* first;  // key names in path order
    const char* second;
    const char* ignored;  // the end the class does not compare, or nullptr
};

const Association kAssociations[] = {
    {"ZR_SystemProcessor", "GroupComponent", "PartComponent", "GroupComponent"},
    {"ZR_SystemPhysicalProcessor", "GroupComponent", "PartComponent", "GroupComponent"},
    {"ZR_RealizesProcessor", "Antecedent", "Dependent", nullptr},
    {"ZR_ProcessorCoreComponent", "GroupComponent", "PartComponent", nullptr},
    {"ZR_HWThreadComponent", "GroupComponent", "PartComponent", nullptr},
    {"ZR_AssociatedProcessorCacheMemory", "Antecedent", "Dependent", nullptr},
    {"ZR_ProcessorElementCapabilities", "Capabilities", "ManagedElement", nullptr},
    {"ZR_ProcessorElementLocation", "Element", "PhysicalLocation", nullptr},
    {"ZR_PhysicalMemberOfProcessorCollection", "Collection", "Member", "Collection"},
    {"ZR_ProcessorGroupHostedCollection", "Antecedent", "Dependent", nullptr},
};

// Ways to change one character of an end: its last key value, its server name, its class name's case.
std::vector<std::string> OneCharacterOff(const std::string& end) {
    std::vector<std::string> changed;
    std::string last = end;
    const std::size_t quote = last.rfind('"');
    if (quote != std::string::npos && quote > 0) last[quote - 1] ^= 1;
    changed.push_back(last);
    std::string server = end;
    if (server.size() > 2) server[2] ^= 1;
    changed.push_back(server);
    std::string letter = end;
    const std::size_t colon = letter.find(':');
    if (colon != std::string::npos && colon + 1 < letter.size()) letter[colon + 1] ^= 0x20;
    changed.push_back(letter);
    return changed;
}

TEST(AssociationPathsEndToEnd, AnEndOneCharacterOffNamesNothingUnlessTheClassIgnoresIt) {
    zr::test::TempRoot root;
    const std::vector<std::string> base = {
        "--smbios", std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw", "--format", "json"};
    for (const Association& a : kAssociations) {
        SCOPED_TRACE(a.cls);
        std::vector<std::string> args = base;
        args.insert(args.end(), {"enum", a.cls});
        const zr::host::test::ZrwmiResult listed = zr::host::test::RunZrwmi(root, args);
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        const std::string first = FirstString(listed.out, a.first);
        const std::string second = FirstString(listed.out, a.second);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        for (const char* key : {a.first, a.second}) {
            const bool is_first = std::string(key) == a.first;
            for (const std::string& off : OneCharacterOff(is_first ? first : second)) {
                SCOPED_TRACE(std::string(key) + " = " + off);
                const std::string path = std::string(a.cls) + "." + a.first + "=\"" +
                                         Escaped(is_first ? off : first) + "\"," + a.second + "=\"" +
                                         Escaped(is_first ? second : off) + "\"";
                std::vector<std::string> get = base;
                get.insert(get.end(), {"get", path});
                const zr::host::test::ZrwmiResult r = zr::host::test::RunZrwmi(root, get);
                if (a.ignored != nullptr && std::string(key) == a.ignored) {
                    ASSERT_EQ(r.exit_code, 0) << r.err;
                    EXPECT_EQ(FirstString(r.out, key), is_first ? first : second);
                } else {
                    EXPECT_EQ(r.exit_code, 1);
                    EXPECT_NE(r.err.find("0x80041002 (WBEM_E_NOT_FOUND)"), std::string::npos) << r.err;
                }
            }
        }
    }
}

}  // namespace
