/*
 * Checks the MOF compiler from source text to stored classes, instances, namespaces and provider
 * registrations. Most tests compile through the repository and then query that same repository;
 * the random-input and derivation tests call the compiler directly on a fresh copy of the standard
 * data, after decoding the bytes to text. Failures are judged by their status and by an error text
 * that leads with the file name and position. Each test builds its own repository or data, so no
 * state passes between tests, while inside one test a later compile can build on an earlier one.
 */
#include "host/repository/mof_compiler.h"

#include <gtest/gtest.h>

#include <random>

#include "host/repository/mof_lexer.h"
#include "host/repository/repository.h"
#include "platform/text.h"
#include "tests/host/class_object_fixtures.h"
#include "tests/support/temp_root.h"

namespace zr::host {
namespace {

// A faulty MOF text with the status and the exact error that compiling it must give. The text is
// compiled under the name t.mof, so each message begins with that name, then line and column, both
// counted from 1.
struct ErrorCase {
    const char* text;
    HRESULT status;
    const char* message;  // the whole error text
};

TEST(MofCompiler, ErrorsNameFileLineAndColumnAndChangeNothing) {
    // The position is that of the token that cannot be accepted: a missing semicolon after Name
    // shows at 3:1, where the closing brace stands. A literal with a fault inside is located by
    // its opening quote, and a missing key by the start of its instance statement. 65536 is
    // refused because a uint16 ends at 65535.
    const ErrorCase cases[] = {
        {"class A {\n  string Name\n};", zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
         "t.mof:3:1: expected ';' after property"},
        {"class A : Missing { };", zr::com::WbemHr(WBEM_E_INVALID_SUPERCLASS),
         "t.mof:1:11: superclass Missing not found"},
        {"class A { uint17 X; };", zr::com::WbemHr(WBEM_E_INVALID_PROPERTY_TYPE),
         "t.mof:1:11: unknown type uint17"},
        {"class A { [Key] string K; };\ninstance of A { K = \"k\"; Nope = 1; };",
         zr::com::WbemHr(WBEM_E_NOT_FOUND), "t.mof:2:26: class A has no property Nope"},
        {"class A { [Key] string K; uint16 N; };\ninstance of A { K = \"k\"; N = 65536; };",
         zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), "t.mof:2:30: value does not fit type uint16"},
        {"class A { [Key] string K; string N; };\ninstance of A { N = \"n\"; };",
         zr::com::WbemHr(WBEM_E_ILLEGAL_NULL), "t.mof:2:1: instance of A lacks key K"},
        {"instance of Nowhere { };", zr::com::WbemHr(WBEM_E_INVALID_CLASS),
         "t.mof:1:13: class Nowhere not found in root\\default"},
        {"class A { string S = \"open\n; };", zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
         "t.mof:1:22: string not closed"},
        {"class A { };\n/* never closed", zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
         "t.mof:2:1: comment not closed"},
        {"class A { string S; } ;\n@", zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
         "t.mof:2:1: unexpected character"},
        {"class A { string S = \"a\\q\"; };", zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
         "t.mof:1:22: unknown escape in a literal"},
        {"[Abstract] class A { [Key] string K; };\ninstance of A { K = \"1\"; };",
         zr::com::WbemHr(WBEM_E_INVALID_OPERATION), "t.mof:2:13: class A is abstract"},
        {"class A { [Key] string K; string S[]; };\ninstance of A { K = \"1\"; S = \"x\"; };",
         zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), "t.mof:2:30: an array value is expected"},
        {"class A { string S; string S; };", zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
         "t.mof:1:28: property S declared twice"},
        {"#pragma namespace(\"\\\\\\\\.\\\\root\\\\New\")\nclass A { };\nclass",
         zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), "t.mof:3:6: expected a class name"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        Repository repository;
        // Counted before the compile, so the comparison below holds whatever namespaces a new
        // repository starts with.
        const std::size_t namespaces = repository.Namespaces().size();
        std::string error;
        EXPECT_EQ(repository.CompileMofText(c.text, "t.mof", false, &error), c.status);
        EXPECT_EQ(error, c.message);
        // The classes before the error are not kept, nor is a namespace the text created.
        EXPECT_FALSE(repository.FindClass(L"root\\default", L"A"));
        // In the last case class A would land in root\New and not in root\default, so there the
        // two namespace checks carry the proof.
        EXPECT_FALSE(repository.HasNamespace(L"root\\New"));
        EXPECT_EQ(repository.Namespaces().size(), namespaces);
    }
}

// This is a raw string, so each backslash is one the MOF lexer sees: the four before the dot
// unescape to two. Order matters in the text: Sub is resolved against the namespace set just
// before it, and $D names the first instance so that the second can refer to it. The truncation
// test cuts this same text, so anything added here is tried there as well.
constexpr const char* kFeatures = R"(
#pragma classflags("forceupdate")
#pragma namespace("\\\\.\\root\\ZRX")
#pragma namespace("Sub")   // relative to root\ZRX
qualifier Values : string[];
[Abstract, Description("a " "joined" " text")]
class Base
{
    [Key, MaxLen(64)] string Name;
    [ValueMap{"0", "1"}, Values{"Off", "On"}] uint16 State = 1;
    uint8 Bytes[4];
    sint64 Big = -9223372036854775808;
    real64 Ratio = 2.5e1;
    char16 Letter = 'z';
    string Escaped = "tab\there \"q\" \\ \x41";
    uint32 Hex = 0x1F;
    boolean Flag = TRUE;
    datetime When = "20240229235959.000000+000";
};
class Derived : Base
{
    [Override("State")] uint16 State = 2;
    Base ref Link;
    object ref Any;
    uint32 Method([IN] uint16 A, [OUT] string B);
};
instance of Derived as $D { Name = "d1"; Bytes = {1, 2, 255}; };
instance of Derived { Name = "d2"; Link = $D; };
instance of Derived { Name = "d1"; Hex = 5; };
instance of __NAMESPACE { Name = "Child"; };
)";

TEST(MofCompiler, CompilesClassesInstancesQualifiersAndPragmas) {
    Repository repository;
    std::string error;
    // The lookups below dereference what was compiled, so a failure ends the test here and prints
    // the compiler's own error.
    ASSERT_EQ(repository.CompileMofText(kFeatures, "f.mof", false, &error), zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    // The names are asked for in another case than the text uses, which shows that namespace and
    // class lookups ignore case.
    EXPECT_TRUE(repository.HasNamespace(L"ROOT\\zrx\\sub"));
    EXPECT_TRUE(repository.HasNamespace(L"root\\ZRX\\Sub\\Child"));
    const auto base = repository.FindClass(L"root\\ZRX\\Sub", L"base");
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->IsAbstract());
    std::wstring description;
    ASSERT_TRUE(FindQualifier(base->qualifiers, L"Description")->value.AsString(&description));
    // Adjacent literals make one value: "a ", "joined" and " text" become a single string.
    EXPECT_EQ(description, L"a joined text");
    const auto derived = repository.FindClass(L"root\\ZRX\\Sub", L"Derived");
    ASSERT_TRUE(derived);
    EXPECT_FALSE(derived->IsAbstract());  // stays with the class that states it
    std::vector<std::wstring> names;
    for (const PropertyDef& p : derived->properties) names.push_back(p.name);
    // Inherited properties come first, in the order of the base class, and new ones follow. State
    // is restated in Derived but keeps its inherited place at index 1. The checks by index below
    // rely on this order.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Name", L"State", L"Bytes", L"Big", L"Ratio", L"Letter",
                                                L"Escaped", L"Hex", L"Flag", L"When", L"Link", L"Any"}));
    EXPECT_EQ(derived->KeyNames(), std::vector<std::wstring>{L"Name"});
    const PropertyDef& state = derived->properties[1];
    // An override changes the default from 1 to 2, but the origin stays with Base, and the
    // ValueMap qualifier stated only in Base is still found.
    EXPECT_EQ(state.origin_class, L"Base");
    EXPECT_EQ(CimValueToMofText(state.default_value), L"2");
    EXPECT_TRUE(FindQualifier(state.qualifiers, L"ValueMap") != nullptr);
    // The type is the element type combined with the array flag; the declared size of 4 leaves no
    // mark in it.
    EXPECT_EQ(derived->properties[2].type, CIM_UINT8 | CIM_FLAG_ARRAY);
    // This is the lowest sint64. Its magnitude is one above the highest, so it cannot be read as a
    // positive sint64 and then negated.
    EXPECT_EQ(CimValueToMofText(derived->properties[3].default_value), L"-9223372036854775808");
    EXPECT_EQ(CimValueToMofText(derived->properties[4].default_value), L"25");
    EXPECT_EQ(CimValueToMofText(derived->properties[5].default_value), L"'z'");
    // Printing escapes again what needs it, so the tab, the quotes and the backslash come back as
    // escapes, while \x41 comes back as a plain A.
    EXPECT_EQ(CimValueToMofText(derived->properties[6].default_value), L"\"tab\\there \\\"q\\\" \\\\ A\"");
    EXPECT_EQ(CimValueToMofText(derived->properties[7].default_value), L"31");
    // A typed reference records its class; an object reference records an empty name.
    EXPECT_EQ(derived->properties[10].ref_class, L"Base");
    EXPECT_EQ(derived->properties[11].ref_class, L"");
    EXPECT_EQ(derived->Derivation(), std::vector<std::wstring>{L"Base"});

    const auto instances = repository.StaticInstances(L"root\\ZRX\\Sub", L"Derived");
    ASSERT_EQ(instances.size(), 2u);  // the second d1 replaced the first
    // The replacing d1 is found ahead of d2, although the text gives it after d2.
    EXPECT_EQ(test::StoredText(instances[0].Get(), L"Hex"), L"5");
    // Replacing is not merging: the bytes 1, 2, 255 of the first d1 are gone, because the second
    // d1 does not state them.
    EXPECT_EQ(test::StoredText(instances[0].Get(), L"Bytes"), L"NULL");
    // The alias is stored as the relative path of the instance it named, and the quotes inside
    // that path are escaped when the value is printed.
    EXPECT_EQ(test::StoredText(instances[1].Get(), L"Link"), L"\"Derived.Name=\\\"d1\\\"\"");
}

TEST(MofCompiler, ProviderRegistrationBindsAClassToItsClsid) {
    Repository repository;
    std::string error;
    // The binding goes through the provider's name: the class names CProv in its Provider
    // qualifier, and the __Win32Provider instance with that name gives the CLSID. The registration
    // instance points to that provider through the alias $P.
    ASSERT_EQ(repository.CompileMofText(R"(
#pragma namespace("\\\\.\\root\\ZRX")
[Dynamic, Provider("CProv")] class D { [Key] string K; };
instance of __Win32Provider as $P { Name = "CProv"; CLSID = "{3b7148c3-7386-4967-911d-64be1d41b3d0}"; };
instance of __InstanceProviderRegistration { Provider = $P; SupportsGet = TRUE; SupportsEnumeration = TRUE; };
)",
                                        "p.mof", false, &error),
              zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    ProviderRegistration r;
    ASSERT_TRUE(repository.FindProvider(L"root\\zrx", L"d", &r));
    EXPECT_EQ(r.name, L"CProv");
    // The text form keeps the lower case of the MOF source, while the parsed GUID is formatted in
    // upper case.
    EXPECT_EQ(r.clsid_text, L"{3b7148c3-7386-4967-911d-64be1d41b3d0}");
    EXPECT_EQ(zr::com::GuidToString(r.clsid), L"{3B7148C3-7386-4967-911D-64BE1D41B3D0}");
    const auto registrations = repository.StaticInstances(L"root\\ZRX", L"__InstanceProviderRegistration");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(test::StoredText(registrations[0].Get(), L"Provider"),
              L"\"__Win32Provider.Name=\\\"CProv\\\"\"");
    // A dynamic class takes no static instance.
    EXPECT_EQ(repository.CompileMofText(
                  "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\ninstance of D { K = \"1\"; };", "q.mof",
                  false, &error),
              zr::com::WbemHr(WBEM_E_INVALID_OPERATION));
}

TEST(MofCompiler, RedefiningAClassRederivesItsSubclassesAndInstances) {
    Repository repository;
    std::string error;
    ASSERT_EQ(repository.CompileMofText(R"(
class A { [Key] string K; };
class B : A { string Own; };
instance of B { K = "1"; Own = "o"; };
)",
                                        "a.mof", false, &error),
              zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    // Only A is restated here. B and its instance must be derived again from the new A without
    // appearing in the text.
    ASSERT_EQ(
        repository.CompileMofText("class A { [Key] string K; uint32 Added = 4; };", "b.mof", false, &error),
        zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    const auto b = repository.FindClass(L"root\\default", L"B");
    ASSERT_TRUE(b);
    // B now holds K, Added and Own: the new inherited property goes before B's own one, so the
    // index of Own moves from 1 to 2.
    ASSERT_EQ(b->properties.size(), 3u);
    EXPECT_EQ(b->properties[1].name, L"Added");
    EXPECT_EQ(b->properties[2].name, L"Own");
    const auto instances = repository.StaticInstances(L"root\\default", L"B");
    ASSERT_EQ(instances.size(), 1u);
    // The stored value survives the change, and Added, which the instance never set, reads as the
    // class default.
    EXPECT_EQ(test::StoredText(instances[0].Get(), L"Own"), L"\"o\"");
    EXPECT_EQ(test::StoredText(instances[0].Get(), L"Added"), L"4");
}

TEST(MofCompiler, ReadsUtf16WithByteOrderMark) {
    const std::string utf8 = "class U { string S = \"\xC3\xA9\"; };";
    // FF FE is the byte order mark of little-endian UTF-16, so each unit that follows is written
    // low byte first. The accented letter is C3 A9 in UTF-8 and goes out as E9 00.
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : zr::platform::Utf8ToWide(utf8)) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>((c >> 8) & 0xFF);
    }
    Repository repository;
    std::string error;
    ASSERT_EQ(repository.CompileMofText(utf16, "u.mof", false, &error), zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    EXPECT_EQ(CimValueToMofText(repository.FindClass(L"root\\default", L"U")->properties[0].default_value),
              L"\"\u00e9\"");
}

// Any byte string compiles or fails with a located error; nothing is read outside it.
TEST(MofCompiler, NeverCrashesOnRandomOrTruncatedInput) {
    // A fixed seed makes the sequence repeat on each run, so a failing round can be reproduced.
    std::mt19937 random(12345);
    // Besides punctuation and keyword letters, this holds the bytes 80 and FF, neither of which
    // can begin a UTF-8 character.
    const std::string alphabet =
        "{}[]();,:=$#\"'\\/*-+.0123456789xabcAB \n\tclassinstanceofrefpragma\x80\xff";
    const std::vector<std::string> words = {"class ", "instance ", "of ",      "ref ",       "{ ", "} ",
                                            "; ",     "[Key] ",    "string ",  "uint8 ",     "X ", "= ",
                                            "\"s\" ", "{1,2} ",    "#pragma ", "namespace(", ") ", "as $A ",
                                            "$A ",    ": ",        "[] "};
    // Even rounds use raw bytes. Odd rounds draw one character about a third of the time and a
    // whole word otherwise, which gives the parser well-formed tokens in senseless order.
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i) {
            if (round % 2 == 0) {
                text += static_cast<char>(random() % 256);
            } else if (random() % 3 == 0) {
                text += alphabet[random() % alphabet.size()];
            } else {
                text += words[random() % words.size()];
            }
        }
        // Fresh data for each round keeps a class left by one text from changing the result of the
        // next.
        RepositoryData data = RepositoryData::Standard();
        std::string error;
        const HRESULT hr = CompileMof(&data, DecodeMofBytes(text), "r.mof", kDefaultMofNamespace, &error);
        if (FAILED(hr)) {
            EXPECT_EQ(error.rfind("r.mof:", 0), 0u) << error;
        }
    }
    std::string features = kFeatures;
    // The cuts fall at 0, 3, 6 and so on, below the full length, so they can land inside literals,
    // comments and numbers.
    for (std::size_t cut = 0; cut < features.size(); cut += 3) {
        RepositoryData data = RepositoryData::Standard();
        std::string error;
        const HRESULT hr =
            CompileMof(&data, DecodeMofBytes(features.substr(0, cut)), "c.mof", kDefaultMofNamespace, &error);
        if (FAILED(hr)) {
            EXPECT_EQ(error.rfind("c.mof:", 0), 0u) << error;
        }
    }
}

TEST(MofCompilerTest, DerivationChainsAreBounded) {
    std::string text = "class C0 { [Key] string K; };\n";
    for (std::size_t i = 1; i <= kMaxDerivationDepth + 1; ++i)
        text += "class C" + std::to_string(i) + " : C" + std::to_string(i - 1) + " { };\n";
    RepositoryData data = RepositoryData::Standard();
    std::string error;
    EXPECT_EQ(CompileMof(&data, DecodeMofBytes(text), "chain.mof", kDefaultMofNamespace, &error),
              WBEM_E_INVALID_SUPERCLASS);
    EXPECT_NE(error.find("chain.mof:" + std::to_string(kMaxDerivationDepth + 2) + ":"), std::string::npos)
        << error;
    EXPECT_NE(error.find("more than 1024 ancestors"), std::string::npos) << error;
}

}  // namespace
}  // namespace zr::host
