// The WQL subset as a client sees it: queries over static MOF instances, accepted with the objects
// they select, or refused with WBEM_E_INVALID_QUERY and a reason.
#include <gtest/gtest.h>

#include "host/paths/wql.h"
#include "tests/host/services_fixture.h"

namespace zr::host::test {
namespace {

// Every test starts with kPartsMof compiled, so the part names a, b and c and the property values
// that the expected answers rely on come from there. A change to that text can shift the answers
// of several tests at once.
class WqlTest : public ServicesFixture {
  protected:
    void SetUp() override { Compile(kPartsMof); }
};

TEST_F(WqlTest, AcceptedQueriesSelectTheirObjects) {
    struct Case {
        const wchar_t* query;
        std::vector<std::wstring> names;
    };
    // The expected lists pin the comparison rules. Text compares without regard to case: the
    // stored "Alpha" matches "ALPHA". A quoted number works against a numeric property. Part c is
    // in neither the Flag = TRUE nor the Flag <> true answer, because a comparison with a null is
    // false whichever way it is put. Parentheses count: (Count = 1 OR Count = 2) AND Note !=
    // "alpha" drops a, which Count = 1 alone would have let in.
    const Case cases[] = {
        {L"SELECT * FROM ZT_Part", {L"a", L"b", L"c"}},
        {L"select * from zt_part", {L"a", L"b", L"c"}},
        {L"SELECT * FROM ZT_SpecialPart", {L"c"}},
        {L"SELECT * FROM ZT_Part WHERE Count > 3000000000", {L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Count = \"4000000000\"", {L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Big = 18446744073709551615", {L"a"}},
        {L"SELECT * FROM ZT_Part WHERE Big > 2", {L"a", L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Delta < 0", {L"a"}},
        {L"SELECT * FROM ZT_Part WHERE Delta >= -5 AND Delta <= 7", {L"a", L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Flag = TRUE", {L"a"}},
        {L"SELECT * FROM ZT_Part WHERE Flag <> true", {L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Note IS NULL", {L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Note IS NOT NULL", {L"a", L"c"}},
        {L"SELECT * FROM ZT_Part WHERE Note = \"ALPHA\"", {L"a"}},
        {L"SELECT * FROM ZT_Part WHERE Note = 'gamma'", {L"c"}},
        {L"SELECT * FROM ZT_Part WHERE Note < \"b\"", {L"a"}},
        {L"SELECT * FROM ZT_Part WHERE NOT (Count = 1)", {L"b", L"c"}},
        {L"SELECT * FROM ZT_Part WHERE Count = 1 OR Name = \"c\"", {L"a", L"c"}},
        {L"SELECT * FROM ZT_Part WHERE (Count = 1 OR Count = 2) AND Note != \"alpha\"", {L"c"}},
        {L"SELECT * FROM ZT_Part WHERE Count = 1 OR Count = 2 AND Name = \"a\"", {L"a"}},
        {L"SELECT * FROM ZT_Part WHERE 2 < Count", {L"b"}},
        {L"SELECT * FROM ZT_Part WHERE Codes = 1", {}},
        {L"SELECT * FROM ZT_Part WHERE __CLASS = \"ZT_SpecialPart\"", {L"c"}},
        {L"SELECT Name, Count FROM ZT_Part WHERE Count >= 2", {L"b", L"c"}},
        {L"  SELECT  *  FROM  ZT_Part  WHERE  Name=\"b\"  ", {L"b"}},
    };
    zr::com::ComPtr<IWbemServices> services = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(c.query));
        ObjectList objects;
        // A refused query ends the test here, since there would be no list to compare; a wrong
        // selection below lets the remaining queries run.
        ASSERT_EQ(RunQuery(services.Get(), c.query, &objects), zr::com::WbemHr(WBEM_S_NO_ERROR))
            << LastErrorMessage();
        // The names are compared as a sequence, so the objects must also arrive in the order a, b,
        // c.
        EXPECT_EQ(Strings(objects, L"Name"), c.names);
    }
}

TEST_F(WqlTest, RefusedQueriesGiveInvalidQueryWithAReason) {
    // Besides broken syntax, the list holds well-formed text that is outside the subset: = NULL in
    // place of IS NULL, one property compared with another, LIKE, a property list on meta_class,
    // ASSOCIATORS and DELETE. An unknown property name, in the condition or in the list, gets the
    // same code.
    const wchar_t* cases[] = {
        L"",
        L"SELECT",
        L"SELECT * FROM",
        L"SELECT * ZT_Part",
        L"SELECT Name, FROM ZT_Part",
        L"SELECT * FROM ZT_Part extra",
        L"SELECT * FROM ZT_Part WHERE",
        L"SELECT * FROM ZT_Part WHERE Count",
        L"SELECT * FROM ZT_Part WHERE Count =",
        L"SELECT * FROM ZT_Part WHERE Count = NULL",
        L"SELECT * FROM ZT_Part WHERE Count == 1",
        L"SELECT * FROM ZT_Part WHERE Count ! 1",
        L"SELECT * FROM ZT_Part WHERE Count = 1 AND",
        L"SELECT * FROM ZT_Part WHERE (Count = 1",
        L"SELECT * FROM ZT_Part WHERE Count = 1)",
        L"SELECT * FROM ZT_Part WHERE Count = 1 1",
        L"SELECT * FROM ZT_Part WHERE Count = 12abc",
        L"SELECT * FROM ZT_Part WHERE Count = 1e",
        L"SELECT * FROM ZT_Part WHERE Note = \"open",
        L"SELECT * FROM ZT_Part WHERE Name = Note",
        L"SELECT * FROM ZT_Part WHERE Note LIKE \"a%\"",
        L"SELECT * FROM ZT_Part WHERE Nope = 1",
        L"SELECT Nope FROM ZT_Part",
        L"SELECT Name FROM meta_class",
        L"ASSOCIATORS {ZT_Part.Name=\"a\"}",
        L"DELETE FROM ZT_Part",
    };
    zr::com::ComPtr<IWbemServices> services = Connect();
    for (const wchar_t* query : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(query));
        ObjectList objects;
        EXPECT_EQ(RunQuery(services.Get(), query, &objects), zr::com::WbemHr(WBEM_E_INVALID_QUERY));
        // Only the presence of a reason is checked here, not its wording.
        EXPECT_FALSE(LastErrorMessage().empty());
    }
}

TEST_F(WqlTest, OtherLanguagesAndUnknownClassesAreRefused) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    zr::com::Bstr language(L"SQL");
    // The text itself is a query that succeeds under "WQL", so the refusal can come only from the
    // language name.
    zr::com::Bstr text(L"SELECT * FROM ZT_Part");
    zr::com::ComPtr<IEnumWbemClassObject> e;
    EXPECT_EQ(services->ExecQuery(language.Get(), text.Get(), 0, nullptr, e.Put()),
              zr::com::WbemHr(WBEM_E_INVALID_QUERY_TYPE));
    ObjectList objects;
    // An unknown class has its own code, unlike an unknown property, which counts as an invalid
    // query.
    EXPECT_EQ(RunQuery(services.Get(), L"SELECT * FROM ZT_Nope", &objects),
              zr::com::WbemHr(WBEM_E_INVALID_CLASS));
}

TEST_F(WqlTest, MetaClassQueryReturnsTheClassDefinition) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    ObjectList objects;
    ASSERT_EQ(
        RunQuery(services.Get(), L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_SpecialPart\"", &objects),
        zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(objects.size(), 1u);
    zr::com::Variant genus;
    // __GENUS separates a class definition from an instance; without this check an instance of
    // ZT_SpecialPart could pass for the answer, since it has the same __CLASS.
    ASSERT_EQ(objects[0]->Get(L"__GENUS", 0, genus.Ptr(), nullptr, nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(genus->lVal, WBEM_GENUS_CLASS);
    EXPECT_EQ(StringProperty(objects[0].Get(), L"__CLASS"), L"ZT_SpecialPart");
    EXPECT_EQ(StringProperty(objects[0].Get(), L"__SUPERCLASS"), L"ZT_Part");
    // Asking meta_class for a name that does not exist is a success with no objects, whereas
    // SELECT * FROM ZT_Nope fails with WBEM_E_INVALID_CLASS. The list still held one object from
    // the query above, so it must also have been replaced.
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_Nope\"", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_TRUE(objects.empty());
    // Asked again after the class is defined, then redefined: the answer follows the repository.
    Compile(R"(#pragma namespace("\\\\.\\root\\ZRX")
class ZT_Nope { [key] string Name; };)");
    // The text is the same as the one that just found nothing, so an empty answer kept from then
    // would fail here.
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_Nope\"", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(objects.size(), 1u);
    zr::com::Variant extra;
    // Extra must be absent from the first definition; otherwise finding it after the redefinition
    // would not show that the answer had changed.
    EXPECT_TRUE(FAILED(objects[0]->Get(L"Extra", 0, extra.Ptr(), nullptr, nullptr)));
    Compile(R"(#pragma namespace("\\\\.\\root\\ZRX")
class ZT_Nope : ZT_Part { uint32 Extra; };)");
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_Nope\"", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(StringProperty(objects[0].Get(), L"__SUPERCLASS"), L"ZT_Part");
    EXPECT_EQ(objects[0]->Get(L"Extra", 0, extra.Ptr(), nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
}

// The same query asked again on a thread is answered from what the first one selected; what a
// client holds or has changed must never show in a later answer.
TEST_F(WqlTest, RepeatedMetaClassQueryAnswersWithADefinitionAsNew) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    const std::wstring query = L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_Part\"";
    ObjectList first;
    ASSERT_EQ(RunQuery(services.Get(), query, &first), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(first.size(), 1u);
    zr::com::Variant added;
    added->vt = VT_I4;
    added->lVal = 7;
    // Put changes the client's own object. If that object were handed out again after its release,
    // the second answer would still carry Added; WBEM_E_NOT_FOUND there shows that it does not.
    ASSERT_EQ(first[0]->Put(L"Added", 0, added.Ptr(), CIM_SINT32), zr::com::WbemHr(WBEM_S_NO_ERROR));
    first.clear();  // changed, then released

    ObjectList second;
    ASSERT_EQ(RunQuery(services.Get(), query, &second), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(second.size(), 1u);
    zr::com::Variant value;
    EXPECT_EQ(second[0]->Get(L"Added", 0, value.Ptr(), nullptr, nullptr), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    // This leaves a different kind of trace: no property changes, but the object now has an open
    // enumeration.
    ASSERT_EQ(second[0]->BeginEnumeration(0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    second.clear();  // its enumeration of properties begun, then released

    ObjectList third;
    ASSERT_EQ(RunQuery(services.Get(), query, &third), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(third.size(), 1u);
    // Next without a BeginEnumeration on the same object is an error. If the enumeration begun on
    // the second answer had survived, this call would succeed instead.
    EXPECT_EQ(third[0]->Next(0, nullptr, nullptr, nullptr, nullptr), zr::com::WbemHr(WBEM_E_UNEXPECTED));

    ObjectList fourth;  // while the third answer is held
    ASSERT_EQ(RunQuery(services.Get(), query, &fourth), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(fourth.size(), 1u);
    // The third object is still referenced, so the fourth answer needs an object of its own;
    // sharing one would let a change through either pointer show in the other.
    EXPECT_NE(fourth[0].Get(), third[0].Get());
    EXPECT_EQ(StringProperty(third[0].Get(), L"__CLASS"), L"ZT_Part");
    EXPECT_EQ(StringProperty(fourth[0].Get(), L"__CLASS"), L"ZT_Part");

    // An enumerator still held is not handed out again; it goes on from where it stood.
    zr::com::Bstr language(L"WQL");
    zr::com::Bstr text(query);
    zr::com::ComPtr<IEnumWbemClassObject> kept;
    // ExecQuery is called directly, not through RunQuery, so that the enumerator stays open and
    // unread while the same query runs again.
    ASSERT_EQ(services->ExecQuery(language.Get(), text.Get(),
                                  WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, kept.Put()),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ObjectList fifth;
    ASSERT_EQ(RunQuery(services.Get(), query, &fifth), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(fifth.size(), 1u);
    HRESULT status = 0;
    // The query in between must not have used up or moved the kept enumerator: it still gives its
    // one object and then ends with WBEM_S_FALSE.
    EXPECT_EQ(Drain(kept.Get(), &status).size(), 1u);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_S_FALSE));

    // Everything released and unchanged: each answer is whole again, from the first object on.
    kept.Reset();
    third.clear();
    fourth.clear();
    fifth.clear();
    // Several rounds are needed because a fault of reuse shows only from the second on: an
    // enumerator handed out again without going back to its start would give no object.
    for (int i = 0; i < 3; ++i) {
        ObjectList again;
        ASSERT_EQ(RunQuery(services.Get(), query, &again), zr::com::WbemHr(WBEM_S_NO_ERROR));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(StringProperty(again[0].Get(), L"__CLASS"), L"ZT_Part");
    }
}

// One thread asks the same text through connections to two namespaces, alternately and with both
// held: each answer is its own namespace's definition.
TEST_F(WqlTest, RepeatedMetaClassQueryFollowsTheConnectionsNamespace) {
    // The class has the same name as the one in root\ZRX but a different property, so the query
    // text alone cannot tell the two definitions apart.
    Compile(R"(#pragma namespace("\\\\.\\root\\ZRXOther")
class ZT_Part { [key] string Elsewhere; };)");
    zr::com::ComPtr<IWbemServices> here = Connect();
    zr::com::ComPtr<IWbemServices> there = Connect(L"root\\ZRXOther");
    const std::wstring query = L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_Part\"";
    for (int round = 0; round < 3; ++round) {
        // The sequence has both a change of connection and a direct repeat (here, here), and each
        // new round goes from there back to here. An answer remembered by text alone would be
        // wrong at the first change.
        for (IWbemServices* services : {here.Get(), there.Get(), here.Get(), here.Get(), there.Get()}) {
            const bool home = services == here.Get();
            ObjectList objects;
            ASSERT_EQ(RunQuery(services, query, &objects), zr::com::WbemHr(WBEM_S_NO_ERROR));
            ASSERT_EQ(objects.size(), 1u);
            EXPECT_EQ(StringProperty(objects[0].Get(), L"__NAMESPACE"),
                      home ? L"root\\ZRX" : L"root\\ZRXOther");
            // The output pointers are null because only the existence of the property matters.
            // Each definition must have its own property and lack the other's.
            EXPECT_EQ(objects[0]->Get(home ? L"Count" : L"Elsewhere", 0, nullptr, nullptr, nullptr),
                      zr::com::WbemHr(WBEM_S_NO_ERROR));
            EXPECT_EQ(objects[0]->Get(home ? L"Elsewhere" : L"Count", 0, nullptr, nullptr, nullptr),
                      zr::com::WbemHr(WBEM_E_NOT_FOUND));
        }
    }
}

TEST_F(WqlTest, PropertyListNullsTheOtherPropertiesAndKeepsKeys) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    ObjectList objects;
    // The condition uses Name although the list names only Count: the list limits what is
    // returned, not what can be tested. Name keeps its value because it is the key, and __RELPATH
    // is built from it.
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT Count FROM ZT_Part WHERE Name = \"a\"", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(objects.size(), 1u);
    IWbemClassObject* a = objects[0].Get();
    EXPECT_EQ(StringProperty(a, L"Name"), L"a");
    EXPECT_EQ(StringProperty(a, L"__RELPATH"), L"ZT_Part.Name=\"a\"");
    zr::com::Variant count;
    ASSERT_EQ(a->Get(L"Count", 0, count.Ptr(), nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Count arrives as VT_I4 although part b holds 4000000000, more than a signed 32-bit number
    // can hold, so a reader has to take lVal as unsigned. The 1 here reads the same either way.
    EXPECT_EQ(count->vt, VT_I4);
    EXPECT_EQ(count->lVal, 1);
    for (const wchar_t* other : {L"Delta", L"Big", L"Flag", L"Note", L"Codes"}) {
        SCOPED_TRACE(zr::platform::WideToUtf8(other));
        EXPECT_TRUE(IsNullProperty(a, other));
    }
    // The repository's own instance keeps its values.
    zr::com::ComPtr<IWbemClassObject> original;
    zr::com::Bstr path(L"ZT_Part.Name=\"a\"");
    ASSERT_EQ(services->GetObject(path.Get(), 0, nullptr, original.Put(), nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(StringProperty(original.Get(), L"Note"), L"Alpha");
}

// The evaluator on its own, for values a MOF fixture cannot hold in one class.
TEST(WqlEvaluatorTest, SixtyFourBitValuesCompareExactly) {
    struct Case {
        WqlValue value;
        const wchar_t* condition;
        bool holds;
    };
    // Each row breaks under a simpler comparison. 9007199254740993 is 2^53 + 1 and as a double
    // would round to 9007199254740992 and compare equal. Cast to 64 unsigned bits, -1 would become
    // UINT64_MAX, and UINT64_MAX > -1 would fail. The text "12" is greater than the number 9, but
    // less than the text "9" because '1' sorts before '9'. With a null, X <> 1 and X = 1 are both
    // false, so NOT X = 1 is true.
    const Case cases[] = {
        {WqlValue::Signed(INT64_MIN), L"X = -9223372036854775808", true},
        {WqlValue::Signed(INT64_MIN), L"X < -9223372036854775807", true},
        {WqlValue::Unsigned(UINT64_MAX), L"X > 18446744073709551614", true},
        {WqlValue::Unsigned(UINT64_MAX), L"X > -1", true},
        {WqlValue::Unsigned(9007199254740993ull), L"X = 9007199254740992", false},
        {WqlValue::Real(2.5), L"X > 2", true},
        {WqlValue::Real(2.5), L"X = 2.5", true},
        {WqlValue::Boolean(true), L"X = 1", true},
        {WqlValue::Boolean(true), L"X = \"TRUE\"", false},
        {WqlValue::String(L"12"), L"X > 9", true},
        {WqlValue::String(L"12"), L"X > \"9\"", false},
        {WqlValue::Null(), L"X <> 1", false},
        {WqlValue::Null(), L"NOT X = 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(c.condition));
        WqlQuery query;
        std::string message;
        // No class T has to exist: ParseWql gets nothing but the text, and the values come later
        // from lookup.
        ASSERT_EQ(ParseWql(std::wstring(L"SELECT * FROM T WHERE ") + c.condition, &query, &message),
                  zr::com::WbemHr(WBEM_S_NO_ERROR))
            << message;
        const WqlValue value = c.value;
        auto lookup = [&](const std::wstring& name, WqlValue* out) {
            if (name != L"X") return false;
            *out = value;
            return true;
        };
        // where can be dereferenced because every query built here has a WHERE condition that
        // parsed.
        EXPECT_EQ(EvaluateWql(*query.where, lookup), c.holds);
    }
}

// Hostile conditions: nesting past the bound is refused where it begins, and long flat lists
// (the same size of text) parse and evaluate.
TEST(WqlEvaluatorTest, NestingIsBoundedAndLongListsStayFlat) {
    auto repeat = [](const std::wstring& text, int times) {
        std::wstring out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    // Parentheses and NOTs count towards one bound. 33 times "NOT (" makes 66 levels and is
    // refused; 32 parentheses and 32 NOTs make exactly 64 and pass, and the even number of NOTs
    // leaves X = 1 true. In the last row 20000 groups stand side by side, so a closing parenthesis
    // must give its level back.
    const struct {
        const char* label;
        std::wstring condition;
        bool parses;
        bool holds;
    } cases[] = {
        {"120,000 parentheses", repeat(L"(", 120000) + L"X = 1" + repeat(L")", 120000), false, false},
        {"100,000 NOTs", repeat(L"NOT ", 100000) + L"X = 1", false, false},
        {"NOTs and parentheses past the bound", repeat(L"NOT (", 33) + L"X = 1" + repeat(L")", 33), false,
         false},
        {"64 levels", repeat(L"(", 32) + repeat(L"NOT ", 32) + L"X = 1" + repeat(L")", 32), true, true},
        {"100,000 ANDs", L"X = 1" + repeat(L" AND X = 1", 100000), true, true},
        {"100,000 ORs", repeat(L"X = 2 OR ", 100000) + L"X = 1", true, true},
        {"ANDs inside ORs", repeat(L"(X = 2 AND X = 1) OR ", 20000) + L"(X = 1 AND NOT X = 2)", true, true},
    };
    for (const auto& c : cases) {
        // The label is traced because the conditions run to hundreds of thousands of characters.
        SCOPED_TRACE(c.label);
        WqlQuery query;
        std::string message;
        const HRESULT hr = ParseWql(L"SELECT * FROM T WHERE " + c.condition, &query, &message);
        if (!c.parses) {
            EXPECT_EQ(hr, WBEM_E_INVALID_QUERY);
            // Other syntax errors give the same code, so the message is what shows that the bound
            // caused the refusal. It contains the number 64 and must change along with the bound.
            EXPECT_NE(message.find("nested deeper than 64 levels"), std::string::npos) << message;
            continue;
        }
        ASSERT_EQ(hr, WBEM_S_NO_ERROR) << message;
        // Every name has the value 1, so X = 2 is false throughout the long OR list and only its
        // last term makes it true.
        auto lookup = [](const std::wstring&, WqlValue* out) {
            *out = WqlValue::Signed(1);
            return true;
        };
        EXPECT_EQ(EvaluateWql(*query.where, lookup), c.holds);
    }
}

}  // namespace
}  // namespace zr::host::test
