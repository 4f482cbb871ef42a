/*
 * Checks how WMI object paths are parsed into their parts, written back as text and compared. Two
 * tables hold the accepted and the refused texts, and smaller tests cover the kinds of path, the
 * written forms and equality for lookup. The last test joins these functions: it parses damaged
 * texts, formats each accepted result, parses that again and expects both paths to be equal.
 * Results go into objects owned by the test, so nothing is shared between tests.
 */
#include "host/paths/object_path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using zr::host::ObjectPath;
using zr::host::ObjectPathKey;

// Traces and failure messages are narrow text, so wide paths are turned into UTF-8 for them.
std::string Narrow(const std::wstring& s) {
    return zr::platform::WideToUtf8(s);
}

// One expected key. An empty name stands for a key given by its value alone, as in ZR_X=7. The
// text is the value without quotes and escapes, with numbers in decimal, and the type is the one
// read from the written form.
struct KeyCase {
    const wchar_t* name;
    const wchar_t* text;
    CIMTYPE type;
};

// Parts absent from the path are expected as empty strings, not as null, so they can be compared
// directly. A singleton sets its flag and has no keys.
struct PathCase {
    const wchar_t* path;
    const wchar_t* server;
    const wchar_t* ns;
    const wchar_t* class_name;
    bool singleton;
    std::vector<KeyCase> keys;
};

TEST(ObjectPathTest, ParsesTheGrammar) {
    // A number's type follows its sign and size: 2147483647 is still sint32, 2147483648 becomes
    // uint64 and -2147483649 becomes sint64. Without a colon, a text holding a namespace separator
    // reads as a namespace, and a lone name reads as a class. Forward slashes come out as
    // backslashes. Keys that differ only in case, such as Tag and TAG, are both kept.
    const PathCase cases[] = {
        {L"ZR_Processor", L"", L"", L"ZR_Processor", false, {}},
        {L"ZR_Processor.DeviceID=\"CPU0\"",
         L"",
         L"",
         L"ZR_Processor",
         false,
         {{L"DeviceID", L"CPU0", CIM_STRING}}},
        {L"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"Proc 1\"",
         L"",
         L"",
         L"ZR_ProcessorChip",
         false,
         {{L"CreationClassName", L"ZR_ProcessorChip", CIM_STRING}, {L"Tag", L"Proc 1", CIM_STRING}}},
        {L"\\\\SRV1\\root\\ZRX:ZR_ProcessorCore.InstanceID=\"ZRX:ZR_ProcessorCore:001\"",
         L"SRV1",
         L"root\\ZRX",
         L"ZR_ProcessorCore",
         false,
         {{L"InstanceID", L"ZRX:ZR_ProcessorCore:001", CIM_STRING}}},
        {L"//./root/ZRX:ZR_X.A=1", L".", L"root\\ZRX", L"ZR_X", false, {{L"A", L"1", CIM_SINT32}}},
        {L"root\\wmi:MSSmBios_RawSMBiosTables", L"", L"root\\wmi", L"MSSmBios_RawSMBiosTables", false, {}},
        {L"ZR_X=\"only\"", L"", L"", L"ZR_X", false, {{L"", L"only", CIM_STRING}}},
        {L"ZR_X=7", L"", L"", L"ZR_X", false, {{L"", L"7", CIM_SINT32}}},
        {L"ZR_ComputerSystemChassis=@", L"", L"", L"ZR_ComputerSystemChassis", true, {}},
        {L"X.A=\"say \\\"hi\\\"\",B=\"C:\\\\dir\"",
         L"",
         L"",
         L"X",
         false,
         {{L"A", L"say \"hi\"", CIM_STRING}, {L"B", L"C:\\dir", CIM_STRING}}},
        // Any other backslash stands for itself.
        {L"X.A=\"C:\\dir\"", L"", L"", L"X", false, {{L"A", L"C:\\dir", CIM_STRING}}},
        {L"X.A=\"\"", L"", L"", L"X", false, {{L"A", L"", CIM_STRING}}},
        {L"X.A=\"a,b=c.d:e\"", L"", L"", L"X", false, {{L"A", L"a,b=c.d:e", CIM_STRING}}},
        // An embedded object path is a quoted value with its quotes and backslashes escaped.
        {L"ZR_SystemProcessor.GroupComponent=\"\\\\\\\\SRV\\\\root\\\\ZRX:ZR_WinComputerSystem."
         L"CreationClassName=\\\"ZR_WinComputerSystem\\\",Name=\\\"SRV\\\"\","
         L"PartComponent=\"\\\\\\\\SRV\\\\root\\\\ZRX:ZR_Processor.DeviceID=\\\"CPU0\\\"\"",
         L"",
         L"",
         L"ZR_SystemProcessor",
         false,
         {{L"GroupComponent",
           L"\\\\SRV\\root\\ZRX:ZR_WinComputerSystem.CreationClassName=\"ZR_WinComputerSystem\",Name=\"SRV\"",
           CIM_STRING},
          {L"PartComponent", L"\\\\SRV\\root\\ZRX:ZR_Processor.DeviceID=\"CPU0\"", CIM_STRING}}},
        {L"X.A=2147483647,B=2147483648,C=-2147483648,D=-2147483649,E=18446744073709551615",
         L"",
         L"",
         L"X",
         false,
         {{L"A", L"2147483647", CIM_SINT32},
          {L"B", L"2147483648", CIM_UINT64},
          {L"C", L"-2147483648", CIM_SINT32},
          {L"D", L"-2147483649", CIM_SINT64},
          {L"E", L"18446744073709551615", CIM_UINT64}}},
        {L"X.A=0x1F,B=+5,C=-0,D=0",
         L"",
         L"",
         L"X",
         false,
         {{L"A", L"31", CIM_SINT32},
          {L"B", L"5", CIM_SINT32},
          {L"C", L"0", CIM_SINT32},
          {L"D", L"0", CIM_SINT32}}},
        {L"X.On=TRUE,Off=false",
         L"",
         L"",
         L"X",
         false,
         {{L"On", L"TRUE", CIM_BOOLEAN}, {L"Off", L"FALSE", CIM_BOOLEAN}}},
        {L"X.A = \"v\" , B=1", L"", L"", L"X", false, {{L"A", L"v", CIM_STRING}, {L"B", L"1", CIM_SINT32}}},
        {L"X.Tag=\"a\",TAG=\"b\"",
         L"",
         L"",
         L"X",
         false,
         {{L"Tag", L"a", CIM_STRING}, {L"TAG", L"b", CIM_STRING}}},
        {L"\\\\.\\root\\ZRX", L".", L"root\\ZRX", L"", false, {}},
        {L"root\\ZRX", L"", L"root\\ZRX", L"", false, {}},
        {L"__NAMESPACE.Name=\"ZRX\"", L"", L"", L"__NAMESPACE", false, {{L"Name", L"ZRX", CIM_STRING}}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        ObjectPath path;
        std::wstring error;
        ASSERT_TRUE(zr::host::ParseObjectPath(c.path, &path, &error)) << Narrow(error);
        EXPECT_EQ(path.server, c.server);
        EXPECT_EQ(path.ns, c.ns);
        EXPECT_EQ(path.class_name, c.class_name);
        EXPECT_EQ(path.singleton, c.singleton);
        // A wrong count ends the test here, before the loop could index past the parsed keys.
        ASSERT_EQ(path.keys.size(), c.keys.size());
        // Keys are compared by position, so the parser must keep them in the order of the text.
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(path.keys[i].name, c.keys[i].name);
            EXPECT_EQ(path.keys[i].text, c.keys[i].text);
            EXPECT_EQ(path.keys[i].apparent_type, c.keys[i].type);
        }
    }
}

TEST(ObjectPathTest, RefusesWhatIsNoPath) {
    // Several entries sit right at a limit: 18446744073709551616 is one above the highest uint64,
    // and -9223372036854775809 is one below the lowest sint64. In the entry that ends in an
    // escape, the last quote belongs to the value, which therefore never closes. Spaces are
    // accepted around separators, but not inside a name.
    const wchar_t* cases[] = {
        L"",
        L".",
        L"=",
        L"1Class",
        L"X.",
        L"X.A",
        L"X.A=",
        L"X.A=\"open",
        L"X.A=\"ends in escape\\\"",
        L"X.A=\"v\"B=1",
        L"X.A=\"v\",",
        L"X.A=\"v\" junk",
        L"X.A=abc",
        L"X.A=12abc",
        L"X.A=0x",
        L"X.A=-",
        L"X.A=18446744073709551616",
        L"X.A=-9223372036854775809",
        L"X.A=1.5",
        L"X=@,A=1",
        L"X=@@",
        L"X..A=1",
        L"X.=1",
        L"X.A==1",
        L"\\\\",
        L"\\\\SRV",
        L"\\\\SRV:X",
        L"\\\\\\root:X",
        L"\\\\SRV\\:X",
        L"\\\\SRV\\root\\\\ZRX:X",
        L"root\\ZRX:",
        L"root\\ZRX:X.A=1:",
        L"ro ot:X",
        L"X Y",
        L"X.A=\"v\"\"",
    };
    for (const wchar_t* text : cases) {
        SCOPED_TRACE(Narrow(text));
        ObjectPath path;
        // The marker shows that a failed parse leaves the caller's object as it was.
        path.class_name = L"untouched";
        std::wstring error;
        EXPECT_FALSE(zr::host::ParseObjectPath(text, &path, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(path.class_name, L"untouched");
    }
}

TEST(ObjectPathTest, KindsOfPath) {
    ObjectPath p;
    // A null error pointer is accepted here. The same object is used for each parse, so a parse
    // that succeeds must replace what the former one left, such as the singleton flag or the class
    // name.
    ASSERT_TRUE(zr::host::ParseObjectPath(L"X", &p, nullptr));
    EXPECT_TRUE(p.IsClass());
    EXPECT_FALSE(p.IsInstance());
    ASSERT_TRUE(zr::host::ParseObjectPath(L"X=@", &p, nullptr));
    // A singleton has no keys, yet it counts as an instance and not as a class.
    EXPECT_TRUE(p.IsInstance());
    EXPECT_FALSE(p.IsClass());
    ASSERT_TRUE(zr::host::ParseObjectPath(L"\\\\.\\root", &p, nullptr));
    EXPECT_TRUE(p.IsNamespaceOnly());
    EXPECT_TRUE(p.HasServer());
}

TEST(ObjectPathTest, FormsWmiRelativeAndFullPaths) {
    // The quote and the backslash each gain a backslash, and the whole value is then put in
    // quotes.
    EXPECT_EQ(zr::host::QuotePathValue(L"a\"b\\c"), L"\"a\\\"b\\\\c\"");
    const std::vector<ObjectPathKey> keys = {{L"Tag", L"Proc \"1\"", CIM_STRING},
                                             {L"Id", L"3", CIM_UINT32},
                                             {L"On", L"TRUE", CIM_BOOLEAN},
                                             {L"When", L"2020", CIM_DATETIME}};
    // The key's type decides about quotes, not the look of its text: 2020 is quoted as a datetime,
    // while 3 is written bare as a uint32.
    EXPECT_EQ(zr::host::FormatRelativePath(L"X", keys),
              L"X.Tag=\"Proc \\\"1\\\"\",Id=3,On=TRUE,When=\"2020\"");
    EXPECT_EQ(zr::host::FormatRelativePath(L"X", {{L"DeviceID", L"CPU0", CIM_STRING}}),
              L"X.DeviceID=\"CPU0\"");
    // An empty key name gives the form with the value alone. With no keys, the last argument
    // decides between a singleton and a plain class path.
    EXPECT_EQ(zr::host::FormatRelativePath(L"X", {{L"", L"v", CIM_STRING}}), L"X=\"v\"");
    EXPECT_EQ(zr::host::FormatRelativePath(L"X", {}, true), L"X=@");
    EXPECT_EQ(zr::host::FormatRelativePath(L"X", {}), L"X");

    const auto sorted =
        zr::host::SortKeysByName({{L"Tag", L"t", CIM_STRING}, {L"creationClassName", L"c", CIM_STRING}});
    // By character code the capital T comes before the small c, so this order shows that the sort
    // ignores case.
    EXPECT_EQ(sorted[0].name, L"creationClassName");

    ObjectPath full{L"SRV", L"root\\ZRX", L"X", {{L"A", L"1", CIM_STRING}}, false};
    EXPECT_EQ(zr::host::FormatObjectPath(full), L"\\\\SRV\\root\\ZRX:X.A=\"1\"");
    // The leading backslashes belong to the server part, so without a server the path starts with
    // the namespace.
    full.server.clear();
    EXPECT_EQ(zr::host::FormatObjectPath(full), L"root\\ZRX:X.A=\"1\"");
    // With no class name, the colon after the namespace is left out too.
    ObjectPath ns_only{L".", L"root\\ZRX", L"", {}, false};
    EXPECT_EQ(zr::host::FormatObjectPath(ns_only), L"\\\\.\\root\\ZRX");
}

TEST(ObjectPathTest, FormattedPathsParseBackToTheSameKeys) {
    // The values have quotes and backslashes side by side, and one holds a path with an escape of
    // its own. If escaping and unescaping did not mirror each other, these would read back
    // changed.
    const std::vector<ObjectPathKey> keys = {
        {L"GroupComponent", L"\\\\SRV\\root\\ZRX:ZR_WinComputerSystem.Name=\"S\\\"RV\"", CIM_REFERENCE},
        {L"Weird", L"\\\"\\\\\"", CIM_STRING},
        {L"Count", L"-12", CIM_SINT32}};
    const std::wstring text = zr::host::FormatObjectPath({L"SRV", L"root\\ZRX", L"ZR_Y", keys, false});
    ObjectPath back;
    ASSERT_TRUE(zr::host::ParseObjectPath(text, &back, nullptr)) << Narrow(text);
    ASSERT_EQ(back.keys.size(), 3u);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(back.keys[i].text, keys[i].text);
    EXPECT_EQ(back.keys[0].apparent_type, CIM_STRING);  // a quoted value reads as a string
}

TEST(ObjectPathTest, LookupEqualityIgnoresCaseOfNamesOnly) {
    // The lambda returns a path, and the fatal ASSERT macros work only in functions that return
    // void, so it uses EXPECT.
    auto parse = [](const wchar_t* text) {
        ObjectPath p;
        EXPECT_TRUE(zr::host::ParseObjectPath(text, &p, nullptr)) << Narrow(text);
        return p;
    };
    const ObjectPath a =
        parse(L"\\\\SRV\\root\\ZRX:ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"P1\"");
    // Only one of the two paths has a server and a namespace, and the keys differ in order and in
    // the case of their names; they still match.
    EXPECT_TRUE(zr::host::PathsEqualForLookup(
        a, parse(L"zr_processorchip.TAG=\"P1\",creationclassname=\"ZR_ProcessorChip\"")));
    // Values are compared with case, so P1 and p1 differ.
    EXPECT_FALSE(zr::host::PathsEqualForLookup(
        a, parse(L"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"p1\"")));
    // Sharing one key is not enough: the missing CreationClassName makes the paths unequal.
    EXPECT_FALSE(zr::host::PathsEqualForLookup(a, parse(L"ZR_ProcessorChip.Tag=\"P1\"")));
    EXPECT_FALSE(zr::host::PathsEqualForLookup(
        a, parse(L"ZR_Processor.CreationClassName=\"ZR_ProcessorChip\",Tag=\"P1\"")));
    // Numbers are kept in decimal, so 0x10 and 16 give the same key text.
    EXPECT_TRUE(zr::host::PathsEqualForLookup(parse(L"X.A=0x10"), parse(L"X.A=16")));
    EXPECT_TRUE(zr::host::PathsEqualForLookup(parse(L"X=@"), parse(L"x=@")));
}

// Random, truncated and mutated texts never crash and never read outside the text (run under
// AddressSanitizer); a text that parses formats into one that parses the same way.
TEST(ObjectPathTest, AnyTextIsHandled) {
    const std::wstring seeds[] = {
        L"\\\\SRV\\root\\ZRX:ZR_SystemProcessor.GroupComponent=\"\\\\\\\\SRV\\\\root\\\\ZRX:A.B=\\\"c\\\"\","
        L"P=1",
        L"//./root/ZRX:X.A=0x1F,B=TRUE,C=-5", L"X=@", L"root\\ZRX", L"X.A=\"a\\\\\\\"b\""};
    const wchar_t alphabet[] = L"\\/\":.,=@ -+0x9aZ_TRUEfalse\t";
    std::mt19937 rng(1234);
    // The lambda returns nothing, so a failed ASSERT inside it leaves only this one check, and the
    // loops below go on with the next text.
    auto check = [](const std::wstring& text) {
        // The text is copied to an exact-size buffer so that a read past its end is caught.
        std::vector<wchar_t> exact(text.begin(), text.end());
        ObjectPath path;
        std::wstring error;
        // The view has no terminating NUL behind it, so the parser must stop by length. A refusal
        // is a valid outcome and ends the check.
        if (!zr::host::ParseObjectPath(std::wstring_view(exact.data(), exact.size()), &path, &error)) return;
        const std::wstring again = zr::host::FormatObjectPath(path);
        ObjectPath reparsed;
        ASSERT_TRUE(zr::host::ParseObjectPath(again, &reparsed, &error))
            << Narrow(text) << " -> " << Narrow(again);
        // Paths are compared and not texts, because formatting changes the spelling: 0x1F comes
        // back as 31, and forward slashes as backslashes.
        EXPECT_TRUE(zr::host::PathsEqualForLookup(path, reparsed)) << Narrow(text);
    };
    for (const std::wstring& seed : seeds) {
        // Tries each prefix of the seed, from the empty text to the whole of it.
        for (std::size_t n = 0; n <= seed.size(); ++n) check(seed.substr(0, n));
        for (int round = 0; round < 2000; ++round) {
            std::wstring text = seed;
            const int edits = 1 + static_cast<int>(rng() % 4);
            // Erasing can empty the text, and the remainder by a size of zero on the next line
            // would be undefined, so the loop also stops then.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = rng() % text.size();
                switch (rng() % 3) {
                    case 0:
                        // One is taken off the array's length to leave out the literal's
                        // terminating NUL.
                        text[at] = alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)];
                        break;
                    case 1:
                        text.erase(at, 1);
                        break;
                    default:
                        text.insert(at, 1, alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)]);
                        break;
                }
            }
            check(text);
        }
    }
    for (int round = 0; round < 2000; ++round) {
        std::wstring text(rng() % 24, L' ');
        // Values run from 0 to 0x17F, so NUL, control characters and letters beyond ASCII all can
        // occur.
        for (wchar_t& c : text) c = static_cast<wchar_t>(rng() % 0x180);
        check(text);
    }
}

}  // namespace
