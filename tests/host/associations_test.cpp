// ASSOCIATORS OF and REFERENCES OF over static association instances: which ends are returned and
// once, how the filters narrow them, how references are compared with the source, and which query
// texts are refused.
#include <gtest/gtest.h>

#include "host/services/associations.h"
#include "tests/host/services_fixture.h"

namespace zr::host::test {
namespace {

// Nodes (one of a subclass) and tags, linked by three association classes. Some references name
// the source in another spelling (server, case of class and key names), some name nothing that
// exists, one differs from a node's key in the case of its value, and two name another machine or
// another namespace.
constexpr char kGraphMof[] = R"(#pragma namespace("\\\\.\\root\\ZRX")
class ZT_Node { [Key] string Name; };
class ZT_Leaf : ZT_Node { };
class ZT_Tag { [Key] string Id; };
[Association] class ZT_Link { [Key] ZT_Node ref Parent; [Key] ZT_Node ref Child; };
[Association] class ZT_Tagged { [Key] ZT_Node ref Element; [Key] ZT_Tag ref Tag; };
class ZT_StrongLink : ZT_Link { };
instance of ZT_Node { Name = "a"; };
instance of ZT_Node { Name = "b"; };
instance of ZT_Leaf { Name = "c"; };
instance of ZT_Tag { Id = "t1"; };
instance of ZT_Tag { Id = "t2"; };
instance of ZT_Tag { Id = "t3"; };
instance of ZT_Link { Parent = "\\\\.\\root\\ZRX:ZT_Node.Name=\"a\""; Child = "ZT_Node.Name=\"b\""; };
instance of ZT_Link { Parent = "zt_node.NAME=\"a\""; Child = "ZT_Leaf.Name=\"c\""; };
instance of ZT_Link { Parent = "ZT_Node.Name=\"a\""; Child = "ZT_Node.Name=\"gone\""; };
instance of ZT_Link { Parent = "ZT_Node.Name=\"A\""; Child = "ZT_Node.Name=\"b\""; };
instance of ZT_Link { Parent = "ZT_Node.Name=\"b\""; Child = "root\\ZRX:ZT_Node.Name=\"a\""; };
instance of ZT_Tagged { Element = "ZT_Node.Name=\"a\""; Tag = "ZT_Tag.Id=\"t1\""; };
instance of ZT_Tagged { Element = "\\\\ELSEWHERE\\root\\ZRX:ZT_Node.Name=\"a\""; Tag = "ZT_Tag.Id=\"t2\""; };
instance of ZT_Tagged { Element = "\\\\.\\root\\wmi:ZT_Node.Name=\"a\""; Tag = "ZT_Tag.Id=\"t3\""; };
instance of ZT_StrongLink { Parent = "ZT_Node.Name=\"b\""; Child = "ZT_Node.Name=\"c\""; };
)";

// Compiles the graph anew for each test. The instances are static, so no provider takes part, and
// their order in the MOF decides the order in which results are expected.
class AssociationsTest : public ServicesFixture {
  protected:
    void SetUp() override { Compile(kGraphMof); }
};

// Runs each query and compares the __RELPATH values as an ordered list, so a missing, repeated or
// misplaced object fails alike.
TEST_F(AssociationsTest, QueriesGiveTheirObjectsInOrderAndOnce) {
    struct Case {
        const wchar_t* query;
        std::vector<std::wstring> relpaths;
    };
    // Node a is the main source. Its links give b, then c, then b again through the link where a
    // is the child, and the tag gives t1; b is expected once, at its first place.
    const std::wstring a = L"{ZT_Node.Name=\"a\"}";
    const std::wstring b_path = L"ZT_Node.Name=\"b\"";
    // c is an instance of ZT_Leaf, so its path shows that class even when a link refers to it as a
    // ZT_Node.
    const std::wstring c_path = L"ZT_Leaf.Name=\"c\"";
    const std::wstring t1 = L"ZT_Tag.Id=\"t1\"";
    const std::wstring assoc = L"ASSOCIATORS OF ";
    const std::wstring refs = L"REFERENCES OF ";
    // Role = Child keeps the one link where a is the child, giving b; ResultRole = Child keeps b
    // and c. Role = Parent with ResultRole = Tag gives nothing, as no class has both properties.
    // The t2 query succeeds with no results, because t2 exists but its only association names an
    // element on another machine. REFERENCES OF paths list the keys by name, Child before Parent,
    // with the reference text as it was written.
    const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
        {assoc + a, {b_path, c_path, t1}},
        {L"associators of   " + a + L"  ", {b_path, c_path, t1}},
        {assoc + L"{\\\\.\\root\\ZRX:zt_node.name=\"a\"}", {b_path, c_path, t1}},
        {assoc + a + L" WHERE ResultClass = ZT_Node", {b_path, c_path}},
        {assoc + a + L" WHERE ResultClass = ZT_Leaf", {c_path}},
        {assoc + a + L" WHERE AssocClass = ZT_Tagged", {t1}},
        {assoc + a + L" WHERE AssocClass = ZT_Link ResultClass = ZT_Tag", {}},
        {assoc + a + L" WHERE Role = Child", {b_path}},
        {assoc + a + L" WHERE ResultRole = Child", {b_path, c_path}},
        {assoc + a + L" WHERE role = Parent resultrole = Tag", {}},
        // c is named through its superclass and its own class alike; the subclass of a link counts.
        {assoc + L"{ZT_Node.Name=\"c\"}", {L"ZT_Node.Name=\"a\"", b_path}},
        {assoc + L"{ZT_Leaf.Name=\"c\"} WHERE AssocClass = ZT_StrongLink", {b_path}},
        {assoc + L"{ZT_Tag.Id=\"t2\"}", {}},
        {refs + a + L" WHERE ResultClass = ZT_Tagged",
         {L"ZT_Tagged.Element=\"ZT_Node.Name=\\\"a\\\"\",Tag=\"ZT_Tag.Id=\\\"t1\\\"\""}},
        {refs + L"{ZT_Node.Name=\"b\"} WHERE AssocClass = ZT_StrongLink",
         {L"ZT_StrongLink.Child=\"ZT_Node.Name=\\\"c\\\"\",Parent=\"ZT_Node.Name=\\\"b\\\"\""}},
        {refs + L"{ZT_Node.Name=\"b\"} WHERE Role = Parent ResultClass = ZT_Link",
         {L"ZT_Link.Child=\"root\\\\ZRX:ZT_Node.Name=\\\"a\\\"\",Parent=\"ZT_Node.Name=\\\"b\\\"\"",
          L"ZT_StrongLink.Child=\"ZT_Node.Name=\\\"c\\\"\",Parent=\"ZT_Node.Name=\\\"b\\\"\""}},
    };
    zr::com::ComPtr<IWbemServices> services = Connect();
    for (const auto& [query, relpaths] : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(query));
        ObjectList objects;
        // Success is required for the empty results too; ASSERT_EQ ends the test at the first
        // query that fails, with its text in the trace.
        ASSERT_EQ(RunQuery(services.Get(), query, &objects), zr::com::WbemHr(WBEM_S_NO_ERROR))
            << LastErrorMessage();
        EXPECT_EQ(Strings(objects, L"__RELPATH"), relpaths);
    }
}

// Calls References directly, without a query text and with default filters, and compares classes,
// so repeated entries stay visible.
TEST_F(AssociationsTest, ReferencesCountEveryAssociationNamingTheSource) {
    ObjectList objects;
    ASSERT_EQ(References(Connect().Get(), L"ZT_Node.Name=\"a\"", {}, &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Four links (the one with a dangling child included) and one tag; not the link naming "A",
    // nor the tags naming another machine or namespace.
    EXPECT_EQ(Strings(objects, L"__CLASS"),
              (std::vector<std::wstring>{L"ZT_Link", L"ZT_Link", L"ZT_Link", L"ZT_Link", L"ZT_Tagged"}));
}

// With ClassDefsOnly the results are class definitions, each given once in the order its first
// object is met.
TEST_F(AssociationsTest, ClassDefsOnlyGivesEachClassOnce) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    ObjectList objects;
    ASSERT_EQ(RunQuery(services.Get(), L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ClassDefsOnly", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Nodes b and c belong to different classes, so ZT_Node and ZT_Leaf both appear, followed by
    // the tag's class.
    EXPECT_EQ(Strings(objects, L"__RELPATH"), (std::vector<std::wstring>{L"ZT_Node", L"ZT_Leaf", L"ZT_Tag"}));
    ASSERT_EQ(RunQuery(services.Get(), L"REFERENCES OF {ZT_Node.Name=\"a\"} WHERE ClassDefsOnly", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Four ZT_Link associations name a, and they shrink to one class.
    EXPECT_EQ(Strings(objects, L"__RELPATH"), (std::vector<std::wstring>{L"ZT_Link", L"ZT_Tagged"}));
}

// The source must exist before its associations are looked at; otherwise the status is not found
// and not an empty success.
TEST_F(AssociationsTest, ASourceThatDoesNotExistIsNotFound) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    // In order: a key value differing in case, a node that a link names but no instance has, a
    // closing brace inside a quoted key, which must not end the path, and an unknown class.
    for (const wchar_t* query :
         {L"ASSOCIATORS OF {ZT_Node.Name=\"A\"}", L"REFERENCES OF {ZT_Node.Name=\"gone\"}",
          L"ASSOCIATORS OF {ZT_Node.Name=\"x}y\"}", L"ASSOCIATORS OF {ZT_Nope.Name=\"a\"}"}) {
        SCOPED_TRACE(zr::platform::WideToUtf8(query));
        ObjectList objects;
        EXPECT_EQ(RunQuery(services.Get(), query, &objects), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    }
}

// Each text must give WBEM_E_INVALID_QUERY and leave an error message for the caller.
TEST_F(AssociationsTest, MalformedQueriesAreInvalidWithAReason) {
    // The first eight break the keyword, the braces or the path; the rest break the filters: no
    // WHERE, nothing after it, a missing or quoted value, a repeated or unknown name, a value for
    // ClassDefsOnly, a comma between filters, and ResultRole on REFERENCES OF. The last lacks OF.
    const wchar_t* cases[] = {
        L"ASSOCIATORS",
        L"ASSOCIATORS {ZT_Node.Name=\"a\"}",
        L"ASSOCIATORS OF ZT_Node.Name=\"a\"",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a}",
        L"ASSOCIATORS OF {}",
        L"ASSOCIATORS OF {ZT_Node}",
        L"ASSOCIATORS OF {ZT_Node.Name=}",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} ResultClass = ZT_Node",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ResultClass",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ResultClass =",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ResultClass = \"ZT_Node\"",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ResultClass = ZT_Node ResultClass = ZT_Tag",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE Bogus = ZT_Node",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ClassDefsOnly = TRUE",
        L"ASSOCIATORS OF {ZT_Node.Name=\"a\"} WHERE ResultClass = ZT_Node, Role = Parent",
        L"REFERENCES OF {ZT_Node.Name=\"a\"} WHERE ResultRole = Parent",
        L"REFERENCES {ZT_Node.Name=\"a\"}",
    };
    zr::com::ComPtr<IWbemServices> services = Connect();
    // The source named in most of these texts exists, so it is the form of the query that is
    // refused and not the object.
    for (const wchar_t* query : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(query));
        ObjectList objects;
        EXPECT_EQ(RunQuery(services.Get(), query, &objects), zr::com::WbemHr(WBEM_E_INVALID_QUERY));
        EXPECT_FALSE(LastErrorMessage().empty());
    }
}

// The same bad paths get another status here than inside a query: with no query text to blame, the
// functions answer WBEM_E_INVALID_OBJECT_PATH.
TEST_F(AssociationsTest, TheFunctionsRefuseWhatIsNoInstancePath) {
    // The list starts with one null entry as a marker. Its size must still be 1 after each
    // failure, which shows that the output is neither cleared nor extended.
    ObjectList objects{zr::com::ComPtr<IWbemClassObject>()};
    for (const wchar_t* path : {L"", L"ZT_Node", L"ZT_Node.Name="}) {
        SCOPED_TRACE(zr::platform::WideToUtf8(path));
        EXPECT_EQ(Associators(Connect().Get(), path, {}, &objects),
                  zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH));
        EXPECT_EQ(References(Connect().Get(), path, {}, &objects),
                  zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH));
        EXPECT_EQ(objects.size(), 1u);  // untouched
    }
}

}  // namespace
}  // namespace zr::host::test
