/*
 * Exercises class objects and instances through their COM interface, on classes compiled from
 * short MOF texts. Values go in through Put, or through SetTypedValue where a test needs an exact
 * CIM type, and are checked as they come out of Get, GetObjectText, GetNames or a clone. Small
 * helpers build the VARIANTs and reduce results to plain C++ values. Tests share the MOF texts but
 * no objects, since each compiles its own class. Strings and arrays handed out by a call belong to
 * the caller, so they are freed before their variable is used again.
 */
#include "host/repository/class_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/text.h"
#include "tests/host/class_object_fixtures.h"

namespace zr::host {
namespace {

using test::MakeBstr;
using test::MakeI4;
using test::StoredText;

// One scalar property for each CIM type under test, two arrays, and a base class that brings a key
// and a default value, so one class serves both the Put and the Get tables.
constexpr const wchar_t* kAllTypes =
    LR"(
class Base { [Key] string K; uint32 Inherited = 9; };
class T : Base
{
    uint8 U8; sint8 S8; uint16 U16; sint16 S16; uint32 U32; sint32 S32; uint64 U64; sint64 S64;
    real32 R32; real64 R64; boolean B; string S; datetime DT; Base ref R; char16 C;
    uint16 A16[]; string AS[];
};
)";

// Makes the instance with SpawnInstance on a class object, as a client would. The checks are
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
zr::com::ComPtr<IWbemClassObject> NewInstanceOf(const std::wstring& mof, const std::wstring& cls) {
    auto def = test::CompileClass(mof, cls);
    EXPECT_TRUE(def);
    auto class_object = CWbemObject::NewClassObject(def, L"TESTBOX");
    zr::com::ComPtr<IWbemClassObject> instance;
    EXPECT_EQ(class_object->SpawnInstance(0, instance.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    return instance;
}

// Sets the type tag first and leaves the payload to fill, which must write the union member that
// belongs to vt. For VT_NULL there is nothing to write.
VARIANT Make(VARTYPE vt, std::function<void(VARIANT*)> fill) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    fill(&v);
    return v;
}

// Builds a one-dimensional array at lower bound 0 and takes over the cells: they are cleared
// before the return, so the caller must not use them again. No cells give an empty array, not a
// null one.
VARIANT MakeArray(VARTYPE vt, const std::vector<VARIANT>& cells) {
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(cells.size()));
    for (LONG i = 0; i < static_cast<LONG>(cells.size()); ++i) {
        VARIANT c = cells[static_cast<std::size_t>(i)];  // a shallow copy: the array copies what it takes
        // SafeArrayPutElement wants the BSTR itself for string arrays but the address of the data
        // for other types. The members of the union start at the same address, so that of llVal
        // serves for lVal too.
        void* element = vt == VT_BSTR ? static_cast<void*>(c.bstrVal) : static_cast<void*>(&c.llVal);
        EXPECT_EQ(SafeArrayPutElement(sa, &i, element), S_OK);
    }
    // The loop variable is a copy, but it holds the same BSTR pointer as the cell, so clearing it
    // frees the original string. The array has its own copies by now.
    for (VARIANT c : cells) VariantClear(&c);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    v.parray = sa;
    return v;
}

// One row of the Put table. The value is a function and not a VARIANT, so a string or array is
// allocated only when its row runs, and the loop can free it.
struct PutCase {
    const wchar_t* property;
    std::function<VARIANT()> value;
    HRESULT status;
    const wchar_t* stored;  // the stored value as MOF text on success
};

// Each row puts one value into a new instance and compares the stored text: the converted value on
// success, the earlier text on failure.
TEST(ClassObjectPut, ConvertsToTheDeclaredTypeOrLeavesThePropertyAsItWas) {
    const VARIANT kNull = Make(VT_NULL, [](VARIANT*) {});
    // Builds a 16-bit value, for the row showing that -1 is refused by uint16 and not taken as
    // 65535, which has the same bits.
    auto i2 = [](std::int16_t x) { return Make(VT_I2, [x](VARIANT* v) { v->iVal = x; }); };
    auto r8 = [](double x) { return Make(VT_R8, [x](VARIANT* v) { v->dblVal = x; }); };
    auto boolean = [](bool x) {
        return Make(VT_BOOL, [x](VARIANT* v) { v->boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
    };
    // Integer rows sit on the edges of the ranges: uint8 takes 255 and refuses 256, sint8 takes
    // -128 and refuses 128. The 64-bit types also take decimal strings, up to 18446744073709551615
    // for uint64; one more, a sign, a stray letter or an empty string is refused. Narrower
    // integers and reals take no strings, and a boolean takes no integer. Null is accepted and
    // clears the property.
    const PutCase cases[] = {
        {L"U16", [] { return MakeI4(65535); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"65535"},
        {L"U16", [] { return MakeI4(65536); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U16", [] { return MakeI4(-1); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U16", [&] { return i2(-1); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U8", [] { return MakeI4(255); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"255"},
        {L"U8", [] { return MakeI4(256); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"S8", [] { return MakeI4(-128); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"-128"},
        {L"S8", [] { return MakeI4(128); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"S16", [] { return MakeI4(-32768); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"-32768"},
        {L"S16", [] { return MakeI4(40000); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U32", [] { return MakeI4(-1); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U32", [] { return MakeBstr(L"5"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"S32", [] { return MakeI4(-5); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"-5"},
        {L"U64", [] { return MakeBstr(L"18446744073709551615"); }, zr::com::WbemHr(WBEM_S_NO_ERROR),
         L"18446744073709551615"},
        {L"U64", [] { return MakeBstr(L"18446744073709551616"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
         nullptr},
        {L"U64", [] { return MakeBstr(L"-1"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U64", [] { return MakeBstr(L"12a"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U64", [] { return MakeBstr(L""); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"U64", [] { return MakeI4(7); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"7"},
        {L"U64", [] { return MakeI4(-7); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"S64", [] { return MakeBstr(L"-9223372036854775808"); }, zr::com::WbemHr(WBEM_S_NO_ERROR),
         L"-9223372036854775808"},
        {L"S64", [] { return MakeBstr(L"9223372036854775808"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
         nullptr},
        {L"B", [&] { return boolean(true); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"TRUE"},
        {L"B", [] { return MakeI4(1); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"S", [] { return MakeBstr(L"x"); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"\"x\""},
        {L"S", [] { return MakeBstr(L""); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"\"\""},
        {L"S", [] { return MakeI4(3); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"DT", [] { return MakeBstr(L"20240101120000.000000+060"); }, zr::com::WbemHr(WBEM_S_NO_ERROR),
         L"\"20240101120000.000000+060\""},
        {L"DT", [] { return MakeBstr(L"00000001000000.000000:000"); }, zr::com::WbemHr(WBEM_S_NO_ERROR),
         L"\"00000001000000.000000:000\""},
        {L"DT", [] { return MakeBstr(L"2024"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"R", [] { return MakeBstr(L"Base.K=\"1\""); }, zr::com::WbemHr(WBEM_S_NO_ERROR),
         L"\"Base.K=\\\"1\\\"\""},
        {L"R", [] { return MakeBstr(L""); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"\"\""},
        {L"R64", [] { return MakeI4(3); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"3"},
        {L"R64", [] { return MakeBstr(L"3"); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"R32", [&] { return r8(1.5); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"1.5"},
        {L"C", [] { return MakeI4(65); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"'A'"},
        {L"A16",
         [] {
             // The 32-bit cells are converted one by one to the property's uint16.
             return MakeArray(VT_I4, {MakeI4(1), MakeI4(2)});
         },
         zr::com::WbemHr(WBEM_S_NO_ERROR), L"{1, 2}"},
        {L"A16",
         [] {
             // 70000 is above 65535, and one cell that does not fit refuses the whole array, the
             // valid 1 included.
             return MakeArray(VT_I4, {MakeI4(1), MakeI4(70000)});
         },
         zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"A16", [] { return MakeArray(VT_I4, {}); }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"{}"},
        {L"A16", [] { return MakeI4(1); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), nullptr},
        {L"AS",
         [] {
             // The new strings pass to MakeArray, which frees them after copying.
             return MakeArray(VT_BSTR, {MakeBstr(L"a"), MakeBstr(L"b")});
         },
         zr::com::WbemHr(WBEM_S_NO_ERROR), L"{\"a\", \"b\"}"},
        {L"S", [] { return MakeArray(VT_BSTR, {MakeBstr(L"a")}); }, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
         nullptr},
        {L"U16", [&] { return kNull; }, zr::com::WbemHr(WBEM_S_NO_ERROR), L"NULL"},
    };
    for (const PutCase& c : cases) {
        // The property names are plain ASCII, so copying them character by character into a narrow
        // string loses nothing.
        SCOPED_TRACE(testing::Message() << std::string(c.property, c.property + wcslen(c.property))
                                        << " expecting 0x" << std::hex << c.status);
        auto instance = NewInstanceOf(kAllTypes, L"T");
        // A value there before shows that a failed put leaves it.
        VARIANT before = MakeI4(0);
        // Zero fits the numeric properties but not the strings, the boolean or the arrays, so this
        // put may itself fail. The property is then still null, and has_before says in a failure
        // message which case it was.
        const bool has_before = instance->Put(c.property, 0, &before, 0) == zr::com::WbemHr(WBEM_S_NO_ERROR);
        // Taken after the first put, so it is the right reference whether that put worked or not:
        // 0 for U16, NULL for DT.
        const std::wstring was = StoredText(instance.Get(), c.property);
        VARIANT v = c.value();
        EXPECT_EQ(instance->Put(c.property, 0, &v, 0), c.status);
        VariantClear(&v);
        const std::wstring now = StoredText(instance.Get(), c.property);
        if (c.status == zr::com::WbemHr(WBEM_S_NO_ERROR)) {
            EXPECT_EQ(now, c.stored);
        } else {
            // For example, U16 holds 0, the put of 65536 fails, and the text must still be 0.
            EXPECT_EQ(now, was) << has_before;
        }
    }
}

// Covers what the table leaves out: the name lookup and the optional type argument, which is 0
// there.
TEST(ClassObjectPut, UnknownPropertyAndWrongExplicitType) {
    auto instance = NewInstanceOf(kAllTypes, L"T");
    VARIANT v = MakeI4(1);
    EXPECT_EQ(instance->Put(L"NoSuch", 0, &v, 0), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    // The value 1 would fit U16; it is the stated type, differing from the declared one, that
    // causes the refusal.
    EXPECT_EQ(instance->Put(L"U16", 0, &v, CIM_STRING), zr::com::WbemHr(WBEM_E_TYPE_MISMATCH));
    EXPECT_EQ(instance->Put(L"u16", 0, &v, CIM_UINT16),
              zr::com::WbemHr(WBEM_S_NO_ERROR));  // names without regard to case
    // System properties are computed by the object and cannot be written.
    EXPECT_EQ(instance->Put(L"__CLASS", 0, &v, 0), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
}

// Stores a value of exact CIM type in most properties, then checks which automation type, CIM type
// and origin Get reports for each.
TEST(ClassObjectGet, ReturnsAutomationTypesAndCimTypes) {
    auto def = test::CompileClass(kAllTypes, L"T");
    auto object = CWbemObject::NewInstance(def, L"TESTBOX");
    // SetTypedValue is not part of the COM interface, so the test needs the implementing object
    // behind the pointer. The ComPtr keeps it alive.
    CWbemObject* o = CWbemObject::FromInterface(object.Get());
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->SetTypedValue(L"U8", CimValue::Unsigned(200, CIM_UINT8)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"S8", CimValue::Signed(-3, CIM_SINT8)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"S16", CimValue::Signed(-300, CIM_SINT16)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"U16", CimValue::Unsigned(65535, CIM_UINT16)),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"S32", CimValue::Signed(-7, CIM_SINT32)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"U32", CimValue::Unsigned(4294967295u, CIM_UINT32)),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"U64", CimValue::Unsigned(18446744073709551615ull, CIM_UINT64)),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"S64", CimValue::Signed(-5, CIM_SINT64)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"B", CimValue::Boolean(true)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"R32", CimValue::Real(0.5, CIM_REAL32)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"R64", CimValue::Real(2.25, CIM_REAL64)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"S", CimValue::String(L"s")), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(o->SetTypedValue(L"C", CimValue::Signed(L'A', CIM_CHAR16)), zr::com::WbemHr(WBEM_S_NO_ERROR));
    CimValue array = CimValue::Null(CIM_UINT16 | CIM_FLAG_ARRAY);
    // Null() marks the value as null, so the flag must be cleared or the elements added next would
    // not count as a value.
    array.null = false;
    array.array = {std::uint64_t{4}, std::uint64_t{65535}};
    ASSERT_EQ(o->SetTypedValue(L"A16", array), zr::com::WbemHr(WBEM_S_NO_ERROR));

    // The expected outcome of one Get. Rows for strings, reals, arrays and nulls leave int_value
    // at 0, and it is not compared for them.
    struct GetCase {
        const wchar_t* property;
        VARTYPE vt;
        CIMTYPE type;
        LONG int_value;  // for integer and boolean automation types
    };
    // Small integers are widened where the automation type has no exact match: sint8 to VT_I2,
    // uint16 to VT_I4. A uint32 keeps its bits, so 4294967295 arrives as -1. The 64-bit types
    // arrive as strings and TRUE as -1. DT, R and AS were not set, so they give VT_NULL but still
    // report their CIM type.
    const GetCase cases[] = {
        {L"U8", VT_UI1, CIM_UINT8, 200},
        {L"S8", VT_I2, CIM_SINT8, -3},
        {L"S16", VT_I2, CIM_SINT16, -300},
        {L"U16", VT_I4, CIM_UINT16, 65535},
        {L"S32", VT_I4, CIM_SINT32, -7},
        {L"U32", VT_I4, CIM_UINT32, -1},
        {L"U64", VT_BSTR, CIM_UINT64, 0},
        {L"S64", VT_BSTR, CIM_SINT64, 0},
        {L"B", VT_BOOL, CIM_BOOLEAN, -1},
        {L"R32", VT_R4, CIM_REAL32, 0},
        {L"R64", VT_R8, CIM_REAL64, 0},
        {L"S", VT_BSTR, CIM_STRING, 0},
        {L"C", VT_I2, CIM_CHAR16, 65},
        {L"DT", VT_NULL, CIM_DATETIME, 0},
        {L"R", VT_NULL, CIM_REFERENCE, 0},
        {L"A16", VT_ARRAY | VT_I4, CIM_UINT16 | CIM_FLAG_ARRAY, 0},
        {L"AS", VT_NULL, CIM_STRING | CIM_FLAG_ARRAY, 0},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(std::string(c.property, c.property + wcslen(c.property)));
        VARIANT v;
        VariantInit(&v);
        CIMTYPE type = 0;
        // The local origin is 0, so flavor starts at -1 to show that Get really wrote it.
        LONG flavor = -1;
        ASSERT_EQ(object->Get(c.property, 0, &v, &type, &flavor), zr::com::WbemHr(WBEM_S_NO_ERROR));
        EXPECT_EQ(v.vt, c.vt);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_LOCAL);
        // Each automation type has its own union member; reading another would pick up the wrong
        // width.
        switch (c.vt) {
            case VT_UI1:
                EXPECT_EQ(v.bVal, c.int_value);
                break;
            case VT_I2:
                EXPECT_EQ(v.iVal, c.int_value);
                break;
            case VT_I4:
                EXPECT_EQ(v.lVal, c.int_value);
                break;
            case VT_BOOL:
                EXPECT_EQ(v.boolVal, c.int_value);
                break;
            default:
                break;
        }
        VariantClear(&v);
    }
    VARIANT v;
    VariantInit(&v);
    // The table checks only the type of 64-bit values. Here the largest uint64 must come back with
    // all its digits, and the optional outputs may be null.
    ASSERT_EQ(object->Get(L"U64", 0, &v, nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(std::wstring(v.bstrVal), L"18446744073709551615");
    VariantClear(&v);
    ASSERT_EQ(object->Get(L"A16", 0, &v, nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Index 1 is the second element, 65535, which must not turn negative when widened to 32 bits.
    LONG index = 1;
    LONG element = 0;
    ASSERT_EQ(SafeArrayGetElement(v.parray, &index, &element), S_OK);
    EXPECT_EQ(element, 65535);
    VariantClear(&v);
    LONG flavor = 0;
    // The property comes from Base and was not set on this object, so Get gives the default and
    // marks the origin as propagated.
    ASSERT_EQ(object->Get(L"Inherited", 0, &v, nullptr, &flavor), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 9);  // the class default
    EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_PROPAGATED);
    EXPECT_EQ(object->Get(L"NoSuch", 0, &v, nullptr, nullptr), zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

// A VT_UI1 array of the given bytes at lower bound 0.
VARIANT MakeByteArray(const std::vector<std::uint8_t>& bytes) {
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    // The bytes are copied in one step while the array's data is locked. The unlock must follow,
    // because a locked array cannot be destroyed.
    EXPECT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = sa;
    return v;
}

// An array's bounds and cells as Get hands them out.
struct GotArray {
    // The bounds start at -1, so a lower bound that was not read does not pass for a valid 0.
    VARTYPE vt = VT_EMPTY;
    LONG lower = -1;
    LONG upper = -1;
    std::vector<std::int64_t> cells;
};

// Copies an array property into plain integers and frees the array. For a null or scalar property
// it returns the type alone, with no cells.
GotArray GetArray(IWbemClassObject* object, const wchar_t* name) {
    GotArray got;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(object->Get(name, 0, &v, nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    got.vt = v.vt;
    if ((v.vt & VT_ARRAY) == 0) return got;
    EXPECT_EQ(SafeArrayGetDim(v.parray), 1u);
    EXPECT_EQ(SafeArrayGetLBound(v.parray, 1, &got.lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(v.parray, 1, &got.upper), S_OK);
    // An empty array has bounds 0 and -1, so the loop does not run.
    for (LONG i = got.lower; i <= got.upper; ++i) {
        // SafeArrayGetElement writes only as many bytes as an element has. The zeroed 64-bit cell
        // gives it room for the types used here.
        LONGLONG cell = 0;
        EXPECT_EQ(SafeArrayGetElement(v.parray, &i, &cell), S_OK);
        // Bytes are widened without a sign, so 200 stays 200; the other cells are read as signed
        // 32-bit values.
        got.cells.push_back((v.vt & VT_TYPEMASK) == VT_UI1 ? static_cast<std::uint8_t>(cell)
                                                           : static_cast<std::int32_t>(cell));
    }
    VariantClear(&v);
    return got;
}

// Byte arrays (a whole SMBIOS table) are kept a byte per element: they must come back whole, of
// the automation type of their elements, and read as the same scalars as any other array.
TEST(ClassObjectArrays, ByteArraysComeBackWholeAndReadAsTheirScalars) {
    constexpr const wchar_t* kArrays = L"class Arrays { uint8 A8[]; sint8 AS8[]; uint32 A32[]; };";
    // The sizes cover an empty array, a single element, and one with more than 65,536 elements.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4459}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        // The second term makes each block of 256 bytes differ from the last: index 0 gives 0,
        // while index 256 gives 1792 + 1, which is 1 as a byte. Blocks swapped or repeated would
        // be noticed.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        auto instance = NewInstanceOf(kArrays, L"Arrays");
        VARIANT v = MakeByteArray(bytes);
        ASSERT_EQ(instance->Put(L"A8", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
        VariantClear(&v);
        const GotArray got = GetArray(instance.Get(), L"A8");
        EXPECT_EQ(got.vt, VT_ARRAY | VT_UI1);
        EXPECT_EQ(got.lower, 0);
        // Size 0 must give upper bound -1, which is an empty array and not null.
        EXPECT_EQ(got.upper, static_cast<LONG>(size) - 1);
        // The form with four iterators also compares the lengths, so a shortened result fails.
        EXPECT_TRUE(std::equal(got.cells.begin(), got.cells.end(), bytes.begin(), bytes.end()));
    }
    auto instance = NewInstanceOf(kArrays, L"Arrays");
    VARIANT v = MakeByteArray({0, 200, 255});
    ASSERT_EQ(instance->Put(L"A8", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(StoredText(instance.Get(), L"A8"), L"{0, 200, 255}");
    // A byte above 127 does not fit sint8: the put fails and leaves the property.
    EXPECT_EQ(instance->Put(L"AS8", 0, &v, 0), zr::com::WbemHr(WBEM_E_TYPE_MISMATCH));
    EXPECT_EQ(StoredText(instance.Get(), L"AS8"), L"NULL");
    // The same byte array is put into a uint32 property: each byte becomes an element of the
    // declared type, and 200 and 255 stay positive.
    ASSERT_EQ(instance->Put(L"A32", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    VariantClear(&v);
    EXPECT_EQ(GetArray(instance.Get(), L"A32").cells, (std::vector<std::int64_t>{0, 200, 255}));

    // An element beyond a byte turns the array into scalars; those before it keep their values.
    CimValue wide = CimValue::Null(CIM_UINT32 | CIM_FLAG_ARRAY);
    wide.null = false;
    // 1 and 255 fit a byte and 256 does not, so the change of form happens in the middle of the
    // array, with elements already stored.
    for (std::uint64_t x : {1u, 255u, 256u, 70000u}) wide.array.push_back(x);
    CimValue bytes_only = CimValue::Null(CIM_UINT32 | CIM_FLAG_ARRAY);
    bytes_only.null = false;
    bytes_only.array = CimArray::FromBytes({1, 255});
    CimValue same_as_scalars = bytes_only;
    same_as_scalars.array = {std::uint64_t{1}, std::uint64_t{255}};
    // Equality goes by the elements and not by how they are kept: bytes 1 and 255 equal the
    // unsigned scalars 1 and 255.
    EXPECT_EQ(bytes_only, same_as_scalars);
    // One more element, a negative one that no byte can hold, must make the arrays differ.
    same_as_scalars.array.push_back(std::int64_t{-1});
    EXPECT_FALSE(bytes_only == same_as_scalars);
    CimValue signed_scalars = bytes_only;
    signed_scalars.array = {std::int64_t{1}, std::int64_t{255}};
    EXPECT_FALSE(bytes_only == signed_scalars) << "elements of another kind differ as before";
    CWbemObject* o = CWbemObject::FromInterface(instance.Get());
    ASSERT_EQ(o->SetTypedValue(L"A32", wide), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Read back as signed 32-bit cells, the elements on both sides of the change must be in place
    // and in order.
    const GotArray got = GetArray(instance.Get(), L"A32");
    EXPECT_EQ(got.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(got.cells, (std::vector<std::int64_t>{1, 255, 256, 70000}));
    EXPECT_EQ(StoredText(instance.Get(), L"A32"), L"{1, 255, 256, 70000}");
    CimValue copy = wide;
    // Appending to the copy must leave the original at its four elements.
    copy.array.push_back(std::uint64_t{3});
    EXPECT_EQ(wide.array.size(), 4u) << "a copy is its own";
}

// Reduces a property to one text, so a test can compare strings, integers, nulls and failures in
// the same way. Types it does not convert are shown by their number, which fails a comparison
// visibly.
std::wstring GetText(IWbemClassObject* o, const wchar_t* name) {
    VARIANT v;
    VariantInit(&v);
    if (o->Get(name, 0, &v, nullptr, nullptr) != zr::com::WbemHr(WBEM_S_NO_ERROR)) return L"<fail>";
    // The string is built from its stored length, so an embedded null character would not cut it
    // short.
    std::wstring out = v.vt == VT_BSTR   ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal))
                       : v.vt == VT_NULL ? L"<null>"
                       : v.vt == VT_I4   ? std::to_wstring(v.lVal)
                                         : L"<vt " + std::to_wstring(v.vt) + L">";
    VariantClear(&v);
    return out;
}

// One key is inherited and one is local, so declaration order, Name then Id, differs from the
// alphabetical order that paths use.
constexpr const wchar_t* kKeyed =
    LR"(
class Base { [Key] string Name; };
class Keyed : Base { [Key] uint32 Id; string Other; };
)";

TEST(ClassObjectPaths, RelativePathQuotesAndEscapesKeysInNameOrder) {
    // The override must be in place before LocalServerName is called, or the paths would carry the
    // real machine's name.
    test::TestBoxName name;
    auto def = test::CompileClass(kKeyed, L"Keyed");
    auto class_object = CWbemObject::NewClassObject(def, LocalServerName());
    // A class path ends with the class name and has no keys, and __GENUS is 1 for a class; the
    // instance below gives 2.
    EXPECT_EQ(GetText(class_object.Get(), L"__PATH"), L"\\\\TESTBOX\\root\\ZRX:Keyed");
    EXPECT_EQ(GetText(class_object.Get(), L"__RELPATH"), L"Keyed");
    EXPECT_EQ(GetText(class_object.Get(), L"__GENUS"), L"1");
    EXPECT_EQ(GetText(class_object.Get(), L"__SERVER"), L"TESTBOX");

    zr::com::ComPtr<IWbemClassObject> instance;
    ASSERT_EQ(class_object->SpawnInstance(0, instance.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // The key holds a quote and a backslash, the two characters a path has to escape.
    VARIANT v = MakeBstr(L"a\"b\\c");
    ASSERT_EQ(instance->Put(L"Name", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    VariantClear(&v);
    EXPECT_EQ(GetText(instance.Get(), L"__RELPATH"), L"<null>");  // Id is not set yet
    EXPECT_EQ(GetText(instance.Get(), L"__PATH"), L"<null>");
    v = MakeI4(7);
    ASSERT_EQ(instance->Put(L"Id", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Id comes before Name although it is declared later. The number stands without quotes, and
    // the quote and the backslash each get a backslash in front.
    EXPECT_EQ(GetText(instance.Get(), L"__RELPATH"), L"Keyed.Id=7,Name=\"a\\\"b\\\\c\"");
    EXPECT_EQ(GetText(instance.Get(), L"__PATH"), L"\\\\TESTBOX\\root\\ZRX:Keyed.Id=7,Name=\"a\\\"b\\\\c\"");
    EXPECT_EQ(GetText(instance.Get(), L"__CLASS"), L"Keyed");
    EXPECT_EQ(GetText(instance.Get(), L"__SUPERCLASS"), L"Base");
    EXPECT_EQ(GetText(instance.Get(), L"__DYNASTY"), L"Base");
    EXPECT_EQ(GetText(instance.Get(), L"__NAMESPACE"), L"root\\ZRX");
    EXPECT_EQ(GetText(instance.Get(), L"__GENUS"), L"2");
    // Name, Id and Other: the inherited property counts, the system properties do not.
    EXPECT_EQ(GetText(instance.Get(), L"__PROPERTY_COUNT"), L"3");
    // The direct accessor and the system property must agree on the path, the escapes included.
    EXPECT_EQ(CWbemObject::FromInterface(instance.Get())->FullPath(), GetText(instance.Get(), L"__PATH"));
}

// A system property's name means the system property, on class objects and instances alike,
// however a class object's definition grows; a property of the class that takes such a name is
// what that name gives instead.
TEST(ClassObjectPaths, SystemPropertyNamesUnlessAPropertyTakesOne) {
    test::TestBoxName name;
    auto def = test::CompileClass(kKeyed, L"Keyed");
    auto class_object = CWbemObject::NewClassObject(def, LocalServerName());
    VARIANT v = MakeBstr(L"x");
    // On a class object, Put with a CIM type adds a property that is not there yet. A name
    // starting with two underscores is accepted as long as it is no system property's name.
    ASSERT_EQ(class_object->Put(L"__Extra", 0, &v, CIM_STRING), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // The same call fails for a real system property, so a class cannot take over such a name this
    // way.
    ASSERT_EQ(class_object->Put(L"__SERVER", 0, &v, CIM_STRING), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    VariantClear(&v);
    EXPECT_EQ(GetText(class_object.Get(), L"__EXTRA"), L"x");
    EXPECT_EQ(GetText(class_object.Get(), L"__server"), L"TESTBOX");
    EXPECT_EQ(GetText(class_object.Get(), L"__CLASS"), L"Keyed");
    // The three declared properties and the added one.
    EXPECT_EQ(GetText(class_object.Get(), L"__PROPERTY_COUNT"), L"4");
    EXPECT_EQ(GetText(class_object.Get(), L"__SERVERS"), L"<fail>");
    // Cut short, one letter off, or a letter in place of the underscore: no system property.
    const std::vector<const wchar_t*> near_names = {L"__SERVE",         L"__S",         L"__",
                                                    L"__SERVEQ",        L"__SUPERCLAS", L"__PROPERTYXCOUNT",
                                                    L"__PROPERTY_COUN", L"__pATh_",     L"__\u0160ERVER",
                                                    L"_XSERVER"};
    // Each name must be compared over its whole length, letter case aside; a match on the
    // beginning or on the length alone would accept some of these.
    for (const wchar_t* near : near_names)
        EXPECT_EQ(GetText(class_object.Get(), near), L"<fail>") << zr::platform::WideToUtf8(near);
    EXPECT_EQ(GetText(class_object.Get(), L"__pAtH"), L"\\\\TESTBOX\\root\\ZRX:Keyed");
    EXPECT_EQ(GetText(class_object.Get(), L"__property_count"), L"4");
    CIMTYPE type = 0;
    LONG flavor = 0;
    // The value pointer is null: the type and the origin can be asked for alone.
    ASSERT_EQ(class_object->Get(L"__SERVER", 0, nullptr, &type, &flavor), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(type, CIM_STRING);
    EXPECT_EQ(flavor, WBEM_FLAVOR_ORIGIN_SYSTEM);

    zr::com::ComPtr<IWbemClassObject> instance;
    ASSERT_EQ(class_object->SpawnInstance(0, instance.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // An instance spawned after the change sees the added property with its value x, and the
    // system names still work beside it.
    EXPECT_EQ(GetText(instance.Get(), L"__Server"), L"TESTBOX");
    EXPECT_EQ(GetText(instance.Get(), L"__Genus"), L"2");
    EXPECT_EQ(GetText(instance.Get(), L"__Extra"), L"x");
    EXPECT_EQ(GetText(instance.Get(), L"__NoSuch"), L"<fail>");
    for (const wchar_t* near : near_names)
        EXPECT_EQ(GetText(instance.Get(), near), L"<fail>") << zr::platform::WideToUtf8(near);
    EXPECT_EQ(GetText(instance.Get(), L"__cLASS"), L"Keyed");

    // A class whose own property is named like a system property.
    auto shadowing = test::CompileClass(L"class Shadow { [Key] string K; string __Server; };", L"Shadow");
    ASSERT_TRUE(shadowing);
    auto shadow = CWbemObject::NewInstance(shadowing, LocalServerName());
    // The property exists in the class definition, so the typed setter reaches it by name.
    ASSERT_EQ(CWbemObject::FromInterface(shadow.Get())->SetTypedValue(L"__Server", CimValue::String(L"mine")),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // The class's own property wins, whatever the case of the name, while __CLASS, which the class
    // does not declare, still gives the system value.
    EXPECT_EQ(GetText(shadow.Get(), L"__SERVER"), L"mine");
    EXPECT_EQ(GetText(shadow.Get(), L"__CLASS"), L"Shadow");
}

// Checks the MOF text of an instance and of a class character by character, layout included.
TEST(ClassObjectText, InstanceAndClassInMofForm) {
    auto instance = NewInstanceOf(
        LR"(
class X { [Key] string Name; uint32 Num; uint16 Arr[]; string Unset; };
)",
        L"X");
    VARIANT v = MakeBstr(L"v\"q");
    ASSERT_EQ(instance->Put(L"Name", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    VariantClear(&v);
    v = MakeI4(3);
    ASSERT_EQ(instance->Put(L"Num", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    v = MakeArray(VT_I4, {MakeI4(1), MakeI4(2)});
    ASSERT_EQ(instance->Put(L"Arr", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    VariantClear(&v);
    BSTR text = nullptr;
    // Unset was never given a value, so the expected text has no line for it; the others follow in
    // declaration order with the quote escaped.
    ASSERT_EQ(instance->GetObjectText(0, &text), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(std::wstring(text),
              L"instance of X\n{\n\tName = \"v\\\"q\";\n\tNum = 3;\n\tArr = {1, 2};\n};\n");
    SysFreeString(text);

    auto def = test::CompileClass(
        LR"(
class Base { [Key] string Name; };
[Dynamic, Provider("P")] class Derived : Base { uint16 Codes[]; Base ref Link; string S = "d"; };
)",
        L"Derived");
    auto class_object = CWbemObject::NewClassObject(def, L"TESTBOX");
    // The class text names Base but does not repeat its Name property. It shows the class
    // qualifiers, the array and reference types and the default of S.
    ASSERT_EQ(class_object->GetObjectText(0, &text), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(std::wstring(text),
              L"[Dynamic, Provider(\"P\")]\nclass Derived : Base\n{\n\tuint16 Codes[];\n\tBase ref Link;\n"
              L"\tstring S = \"d\";\n};\n");
    SysFreeString(text);
}

// Turns an array of strings into a vector and destroys the array, so the caller must not use or
// free it afterwards.
std::vector<std::wstring> Names(SAFEARRAY* sa) {
    std::vector<std::wstring> out;
    LONG lower = 0;
    // These bounds describe an empty range, so the loop does not run if the real ones cannot be
    // read.
    LONG upper = -1;
    SafeArrayGetLBound(sa, 1, &lower);
    SafeArrayGetUBound(sa, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR b = nullptr;
        // SafeArrayGetElement hands out a copy of the string, which has to be freed here, apart
        // from the array.
        SafeArrayGetElement(sa, &i, &b);
        out.emplace_back(b, SysStringLen(b));
        SysFreeString(b);
    }
    SafeArrayDestroy(sa);
    return out;
}

TEST(ClassObjectNames, GetNamesAndEnumerationFollowClassOrder) {
    auto instance = NewInstanceOf(kKeyed, L"Keyed");
    SAFEARRAY* sa = nullptr;
    // Inherited names come first, then the local ones in the order of their declaration; this is
    // not the order of keys in a path.
    ASSERT_EQ(instance->GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, &sa),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(Names(sa), (std::vector<std::wstring>{L"Name", L"Id", L"Other"}));
    ASSERT_EQ(instance->GetNames(nullptr, WBEM_FLAG_KEYS_ONLY, nullptr, &sa),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(Names(sa), (std::vector<std::wstring>{L"Name", L"Id"}));
    // Local means declared in Keyed itself, so Name, which comes from Base, is left out although
    // it is a key.
    ASSERT_EQ(instance->GetNames(nullptr, WBEM_FLAG_LOCAL_ONLY, nullptr, &sa),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(Names(sa), (std::vector<std::wstring>{L"Id", L"Other"}));
    ASSERT_EQ(instance->GetNames(nullptr, WBEM_FLAG_SYSTEM_ONLY, nullptr, &sa),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(Names(sa).size(), 10u);

    // The enumeration is state kept in the object: Begin opens it, Next moves it on, and End
    // closes it.
    ASSERT_EQ(instance->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY), zr::com::WbemHr(WBEM_S_NO_ERROR));
    std::vector<std::wstring> seen;
    BSTR name = nullptr;
    CIMTYPE type = 0;
    // The end is reported as WBEM_S_NO_MORE_DATA, which is a success code, so a test with
    // SUCCEEDED would not stop the loop.
    while (instance->Next(0, &name, nullptr, &type, nullptr) == zr::com::WbemHr(WBEM_S_NO_ERROR)) {
        seen.emplace_back(name);
        SysFreeString(name);
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Name", L"Id", L"Other"}));
    // Asking again at the end repeats that status; only after EndEnumeration does Next become an
    // error.
    EXPECT_EQ(instance->Next(0, &name, nullptr, nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_MORE_DATA));
    EXPECT_EQ(instance->EndEnumeration(), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(instance->Next(0, &name, nullptr, nullptr, nullptr), zr::com::WbemHr(WBEM_E_UNEXPECTED));
}

// Changes the clone only: the original must keep Id 1, and the comparison must go from equal to
// different.
TEST(ClassObjectCopies, CloneIsIndependentAndCompareToSeesValues) {
    auto instance = NewInstanceOf(kKeyed, L"Keyed");
    VARIANT v = MakeI4(1);
    ASSERT_EQ(instance->Put(L"Id", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    zr::com::ComPtr<IWbemClassObject> copy;
    ASSERT_EQ(instance->Clone(copy.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(instance->CompareTo(0, copy.Get()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    v = MakeI4(2);
    ASSERT_EQ(copy->Put(L"Id", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(StoredText(instance.Get(), L"Id"), L"1");
    EXPECT_EQ(instance->CompareTo(0, copy.Get()), zr::com::WbemHr(WBEM_S_DIFFERENT));

    // Ancestors are found without regard to case. A class does not count as inheriting from
    // itself, and the answer for that is WBEM_S_FALSE, not an error.
    EXPECT_EQ(instance->InheritsFrom(L"base"), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(instance->InheritsFrom(L"Keyed"), zr::com::WbemHr(WBEM_S_FALSE));
    BSTR origin = nullptr;
    // The origin is the class that declares the property, so Name gives Base even on a Keyed
    // instance.
    ASSERT_EQ(instance->GetPropertyOrigin(L"Name", &origin), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(std::wstring(origin), L"Base");
    SysFreeString(origin);
}

// Class qualifiers and property qualifiers are separate sets, each asked for by its own method.
TEST(ClassObjectQualifiers, ClassAndPropertyQualifierSets) {
    auto def = test::CompileClass(
        LR"(
[Dynamic, Provider("Prov"), Description("d")]
class Q { [Key, MaxLen(16), Values{"a", "b"}] string Name; };
)",
        L"Q");
    auto class_object = CWbemObject::NewClassObject(def, L"TESTBOX");
    zr::com::ComPtr<IWbemQualifierSet> set;
    ASSERT_EQ(class_object->GetQualifierSet(set.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    VARIANT v;
    VariantInit(&v);
    // The name is written in lower case on purpose, since qualifier names are matched without
    // regard to case.
    ASSERT_EQ(set->Get(L"provider", 0, &v, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(std::wstring(v.bstrVal), L"Prov");
    VariantClear(&v);
    ASSERT_EQ(class_object->GetPropertyQualifierSet(L"Name", set.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // MaxLen arrives as an integer, which owns no memory, so v can be reused for the next Get
    // without being cleared.
    ASSERT_EQ(set->Get(L"MaxLen", 0, &v, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 16);
    ASSERT_EQ(set->Get(L"Values", 0, &v, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // A list in braces gives an array of strings, which must be cleared.
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    VariantClear(&v);
    EXPECT_EQ(set->Get(L"Missing", 0, &v, nullptr), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    // A system property has no qualifiers of its own and is refused with a status different from
    // that of an unknown name.
    EXPECT_EQ(class_object->GetPropertyQualifierSet(L"__PATH", set.Put()),
              zr::com::WbemHr(WBEM_E_SYSTEM_PROPERTY));
}

}  // namespace
}  // namespace zr::host
