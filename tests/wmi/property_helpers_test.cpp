/*
 * Exercises the helpers that write and read single properties of a WMI object, and the lookup of
 * strings in a module's resources. The property tests run against an in-memory object: a put
 * helper's calls end up in its record for inspection, and a get helper reads values the test
 * served beforehand, or a status forced on it. Outputs are filled with marker values before a call
 * that should fail, so a helper that writes to them on failure is noticed. The string lookup keeps
 * state for the life of the process, so the tests that depend on a first call run their bodies in
 * child processes and report through the exit code.
 */
#include "wmi/property_helpers.h"

#include <gtest/gtest.h>
#include <array>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "module/resources.h"
#include "platform/locale.h"
#include "platform/resources.h"

namespace {

using zr::com::Variant;

// An instance that records every Put and serves Get from a table of values or statuses.
class FakeObject final : public IWbemClassObject {
  public:
    // Copying this struct copies only the bits of the VARIANT, so two copies would share one
    // string or array. It has no destructor of its own for that reason: the vector can move its
    // elements about freely, and the owning FakeObject clears each value once.
    struct PutCall {
        std::wstring name;
        LONG flags;
        VARTYPE vt;
        CIMTYPE type;
        VARIANT value;  // a deep copy, cleared in the destructor
    };

    // Both containers own the strings and arrays inside their VARIANTs, which have no destructor
    // in C++, so each one has to be cleared by hand.
    ~FakeObject() {
        for (PutCall& c : puts) VariantClear(&c.value);
        for (auto& [name, v] : values_) VariantClear(&v);
    }

    // COM requires the output to be null when the interface is refused, so that a caller doesn't
    // release a stale pointer.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so references aren't counted and Release never
    // deletes. The constant 1 also means that these tests don't detect an unbalanced AddRef.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // The methods the helpers have no need for answer with this failure, so a helper that began to
    // rely on one would receive an error instead of a made-up result.
    HRESULT GetQualifierSet(IWbemQualifierSet**) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    // The helpers are expected to pass null for type and flavor and to judge a value by its
    // VARIANT type alone. A forced status wins over the table, and a name that wasn't served gives
    // WBEM_E_NOT_FOUND. The caller gets a deep copy, which it must clear itself.
    HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
        EXPECT_EQ(type, nullptr);
        EXPECT_EQ(flavor, nullptr);
        if (get_status != zr::com::WbemHr(WBEM_S_NO_ERROR)) return get_status;
        auto it = values_.find(name);
        if (it == values_.end()) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        return VariantCopy(value, &it->second);
    }
    // Records the call before answering with put_status, so even a put that reports failure
    // appears in puts. The value is copied deeply because the helper may free its own as soon as
    // this returns.
    HRESULT Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) override {
        PutCall call{name, flags, value->vt, type, {}};
        // VariantCopy clears its destination first, so the destination has to be a valid empty
        // VARIANT by then.
        VariantInit(&call.value);
        EXPECT_EQ(VariantCopy(&call.value, value), S_OK);
        puts.push_back(call);
        return put_status;
    }
    HRESULT Delete(LPCWSTR) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT BeginEnumeration(LONG) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT EndEnumeration() override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT Clone(IWbemClassObject**) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetObjectText(LONG, BSTR*) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT SpawnDerivedClass(LONG, IWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT SpawnInstance(LONG, IWbemClassObject**) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT CompareTo(LONG, IWbemClassObject*) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetPropertyOrigin(LPCWSTR, BSTR*) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT InheritsFrom(LPCWSTR) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT DeleteMethod(LPCWSTR) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT BeginMethodEnumeration(LONG) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT EndMethodEnumeration() override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT GetMethodOrigin(LPCWSTR, BSTR*) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }

    // Takes ownership of v.
    void Serve(const std::wstring& name, const VARIANT& v) {
        // For a new name, operator[] inserts a zeroed VARIANT, which is VT_EMPTY and harmless to
        // clear. For a name served before, this frees the old value that the assignment below
        // would otherwise leak.
        VariantClear(&values_[name]);
        values_[name] = v;
    }
    // Writes the union member that belongs to vt and leaves the other bytes zero. With VT_I2 and
    // -1 the payload is FF FF 00 00, so a helper that read lVal whatever the type would get 65535
    // instead of -1, and the test would notice.
    void ServeInt(const std::wstring& name, VARTYPE vt, long long bits) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        v.llVal = 0;
        switch (vt) {
            case VT_I1:
                v.cVal = static_cast<char>(bits);
                break;
            case VT_UI1:
                v.bVal = static_cast<BYTE>(bits);
                break;
            case VT_I2:
                v.iVal = static_cast<std::int16_t>(bits);
                break;
            case VT_UI2:
                v.uiVal = static_cast<std::uint16_t>(bits);
                break;
            case VT_BOOL:
                v.boolVal = static_cast<VARIANT_BOOL>(bits);
                break;
            // Serves the four-byte integers, which share their storage with lVal: 0x80000000 keeps
            // its bit pattern under VT_UI4. VT_NULL, VT_EMPTY and VT_R8 come here too, but their
            // tests look only at the type being refused.
            default:
                v.lVal = static_cast<LONG>(bits);
                break;
        }
        Serve(name, v);
    }
    // The new BSTR belongs to the VARIANT and passes with it to Serve, so it isn't freed here.
    void ServeText(const std::wstring& name, const wchar_t* text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        Serve(name, v);
    }
    // An array of vt holding the low bits of each value.
    void ServeArray(const std::wstring& name, VARTYPE vt, LONG lower, const std::vector<long long>& values) {
        // The indices run from lower, not from zero: three values with lower bound 1 are stored at
        // 1, 2 and 3, which is why index is computed from both.
        SAFEARRAY* a = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            LONG index = lower + static_cast<LONG>(i);
            long long cell = values[i];  // little-endian: the element's bytes come first
            // Copies as many bytes as the array's element type has, taken from the start of cell.
            // The array keeps its own copy, so reusing cell's storage in the next round is fine.
            EXPECT_EQ(SafeArrayPutElement(a, &index, &cell), S_OK);
        }
        VARIANT v;
        VariantInit(&v);
        v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
        v.parray = a;
        Serve(name, v);
    }

    // In call order, so the tests can address a call by its position.
    std::vector<PutCall> puts;
    // Returned by every Put and, for get_status, by every Get while it differs from
    // WBEM_S_NO_ERROR. A test sets them to see how a helper passes a failure on.
    HRESULT put_status = zr::com::WbemHr(WBEM_S_NO_ERROR);
    HRESULT get_status = zr::com::WbemHr(WBEM_S_NO_ERROR);

  private:
    std::map<std::wstring, VARIANT> values_;
};

// Reads the array through its bounds and also requires the lower one to be 0. An empty array has
// the bounds 0 and -1, so the loop doesn't run.
std::vector<std::wstring> StringElements(SAFEARRAY* a) {
    LONG lower = 0, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    std::vector<std::wstring> out;
    for (LONG i = lower; i <= upper; ++i) {
        BSTR s = nullptr;
        // For a BSTR array this hands out a fresh copy of the string, which is why each one is
        // freed after its text has been taken over.
        EXPECT_EQ(SafeArrayGetElement(a, &i, &s), S_OK);
        out.emplace_back(s, SysStringLen(s));
        SysFreeString(s);
    }
    return out;
}

// Fixes the VARIANT form for each kind of value. A uint64 travels as decimal text, WMI's form for
// 64-bit integers, and the largest one shows that no digits are lost or turned negative. A uint16
// travels as VT_I4, because 65535 doesn't fit the signed VT_I2.
TEST(PutPropertyTest, ScalarFormsWithTypeZeroAndFlagsZero) {
    FakeObject object;
    ASSERT_EQ(zr::wmi::PutUint64Property(&object, L"Zero", 0), S_OK);
    ASSERT_EQ(zr::wmi::PutUint64Property(&object, L"Max", 18446744073709551615ull), S_OK);
    ASSERT_EQ(zr::wmi::PutUint16Property(&object, L"U16", 65535), S_OK);
    ASSERT_EQ(zr::wmi::PutInt32Property(&object, L"I32", -5), S_OK);
    ASSERT_EQ(zr::wmi::PutBoolProperty(&object, L"True", true), S_OK);
    ASSERT_EQ(zr::wmi::PutBoolProperty(&object, L"False", false), S_OK);
    ASSERT_EQ(zr::wmi::PutStringProperty(&object, L"Empty", L""), S_OK);
    ASSERT_EQ(zr::wmi::PutStringProperty(&object, L"Text", L"CPU 1"), S_OK);
    ASSERT_EQ(object.puts.size(), 8u);
    for (const auto& call : object.puts) {
        SCOPED_TRACE(std::string(call.name.begin(), call.name.end()));
        EXPECT_EQ(call.flags, 0);
        EXPECT_EQ(call.type, 0);
    }
    const auto& p = object.puts;
    EXPECT_EQ(p[0].vt, VT_BSTR);
    EXPECT_EQ(std::wstring(p[0].value.bstrVal), L"0");
    EXPECT_EQ(std::wstring(p[1].value.bstrVal), L"18446744073709551615");
    EXPECT_EQ(p[2].vt, VT_I4);
    EXPECT_EQ(p[2].value.lVal, 65535);
    EXPECT_EQ(p[3].vt, VT_I4);
    EXPECT_EQ(p[3].value.lVal, -5);
    EXPECT_EQ(p[4].vt, VT_BOOL);
    // VARIANT_TRUE is -1, with every bit set, and not the 1 that a C++ bool would convert to.
    EXPECT_EQ(p[4].value.boolVal, -1);
    EXPECT_EQ(p[5].value.boolVal, 0);
    EXPECT_EQ(p[6].vt, VT_BSTR);
    ASSERT_NE(p[6].value.bstrVal, nullptr);  // empty, never null
    EXPECT_EQ(SysStringLen(p[6].value.bstrVal), 0u);
    EXPECT_EQ(std::wstring(p[7].value.bstrVal), L"CPU 1");
}

// An empty input must still give a real array with no elements, not a null pointer or VT_NULL.
// Uint16 elements are widened to VT_I4 as in the scalar form, so 65535 stays positive.
TEST(PutPropertyTest, ArraysHaveOneElementPerMemberFromZero) {
    FakeObject object;
    ASSERT_EQ(zr::wmi::PutStringArrayProperty(&object, L"None", {}), S_OK);
    ASSERT_EQ(zr::wmi::PutStringArrayProperty(&object, L"Two", std::array<std::wstring_view, 2>{L"OK", L""}),
              S_OK);
    ASSERT_EQ(zr::wmi::PutUint16ArrayProperty(&object, L"Codes", std::array<std::uint16_t, 2>{65535, 2}),
              S_OK);
    ASSERT_EQ(zr::wmi::PutUint16ArrayProperty(&object, L"NoCodes", {}), S_OK);
    const auto& p = object.puts;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].vt, VT_ARRAY | VT_BSTR);
    ASSERT_NE(p[0].value.parray, nullptr);
    EXPECT_TRUE(StringElements(p[0].value.parray).empty());
    EXPECT_EQ(StringElements(p[1].value.parray), (std::vector<std::wstring>{L"OK", L""}));
    EXPECT_EQ(p[2].vt, VT_ARRAY | VT_I4);
    for (LONG i = 0; i < 2; ++i) {
        LONG value = 0;
        ASSERT_EQ(SafeArrayGetElement(p[2].value.parray, &i, &value), S_OK);
        EXPECT_EQ(value, i == 0 ? 65535 : 2);
    }
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(p[3].value.parray, 1, &upper), S_OK);
    // With lower bound 0, an upper bound of -1 means zero elements: the count is upper - lower +
    // 1.
    EXPECT_EQ(upper, -1);
}

TEST(PutPropertyTest, ReturnsPutStatusUnchanged) {
    FakeObject object;
    object.put_status = zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(zr::wmi::PutStringProperty(&object, L"X", L"v"), zr::com::WbemHr(WBEM_E_TYPE_MISMATCH));
    EXPECT_EQ(zr::wmi::PutUint16ArrayProperty(&object, L"X", std::array<std::uint16_t, 1>{1}),
              zr::com::WbemHr(WBEM_E_TYPE_MISMATCH));
    // A second, different status shows that the helper passes on whatever Put gave it and not one
    // fixed code.
    object.put_status = zr::com::WbemHr(WBEM_E_NOT_FOUND);
    EXPECT_EQ(zr::wmi::PutUint64Property(&object, L"X", 1), zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

// Each row gives the stored type and bits, then the expected status and result. Signed types are
// sign-extended before they become unsigned: -1 in VT_I2 gives 0xFFFFFFFF, while 65535 in VT_UI2
// stays 65535. In the refused rows 42 is the value set before the call, which must survive.
TEST(GetPropertyTest, IntegerAcceptsTheSmallIntegerTypes) {
    const struct {
        VARTYPE vt;
        long long bits;
        HRESULT status;
        std::uint32_t expected;
    } cases[] = {
        {VT_I2, -1, S_OK, 0xFFFFFFFFu},
        {VT_UI2, 65535, S_OK, 65535},
        {VT_I1, -1, S_OK, 0xFFFFFFFFu},
        {VT_UI1, 255, S_OK, 255},
        {VT_I4, -7, S_OK, 0xFFFFFFF9u},
        {VT_UI4, 0x80000000, S_OK, 0x80000000u},
        {VT_INT, 12, S_OK, 12},
        {VT_UINT, 13, S_OK, 13},
        {VT_BOOL, -1, zr::com::WbemHr(WBEM_E_FAILED), 42},
        {VT_NULL, 0, zr::com::WbemHr(WBEM_E_FAILED), 42},
        {VT_R8, 0, zr::com::WbemHr(WBEM_E_FAILED), 42},
        {VT_EMPTY, 0, zr::com::WbemHr(WBEM_E_FAILED), 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vt " << c.vt);
        FakeObject object;
        object.ServeInt(L"Size", c.vt, c.bits);
        std::uint32_t value = 42;
        EXPECT_EQ(zr::wmi::GetIntegerProperty(&object, L"Size", &value), c.status);
        EXPECT_EQ(value, c.expected);
    }
    FakeObject object;
    // Text isn't parsed, even when it consists of digits.
    object.ServeText(L"Size", L"12");
    std::uint32_t value = 42;
    EXPECT_EQ(zr::wmi::GetIntegerProperty(&object, L"Size", &value), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(value, 42u);
}

// Neither getter converts: a number is refused as a string and as a bool. DataAvailable is served
// as 1 instead of VARIANT_TRUE, which shows that a nonzero boolVal counts as true.
TEST(GetPropertyTest, StringAndBoolTakeOnlyTheirTypes) {
    FakeObject object;
    object.ServeText(L"__PATH", L"\\\\SRV\\root\\ZRX:ZR_X.A=\"1\"");
    object.ServeInt(L"Null", VT_NULL, 0);
    object.ServeInt(L"DataAvailable", VT_BOOL, 1);
    object.ServeInt(L"Number", VT_I4, 1);
    std::wstring text = L"untouched";
    EXPECT_EQ(zr::wmi::GetStringProperty(&object, L"Null", &text), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(zr::wmi::GetStringProperty(&object, L"Number", &text), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(text, L"untouched");
    EXPECT_EQ(zr::wmi::GetStringProperty(&object, L"__PATH", &text), S_OK);
    EXPECT_EQ(text, L"\\\\SRV\\root\\ZRX:ZR_X.A=\"1\"");
    bool flag = false;
    EXPECT_EQ(zr::wmi::GetBoolProperty(&object, L"DataAvailable", &flag), S_OK);
    EXPECT_TRUE(flag);
    // Reset after the successful read, so the last check can tell whether one of the two refused
    // reads wrote to it.
    flag = false;
    EXPECT_EQ(zr::wmi::GetBoolProperty(&object, L"Number", &flag), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(zr::wmi::GetBoolProperty(&object, L"Null", &flag), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_FALSE(flag);
}

// The scalar getters hand back Get's own status, which lets a caller tell a missing property from
// one of the wrong type. The outputs start with distinct values and must keep them.
TEST(GetPropertyTest, GetFailureStatusIsReturnedUnchanged) {
    FakeObject object;
    object.get_status = zr::com::WbemHr(WBEM_E_NOT_FOUND);
    std::wstring text = L"x";
    bool flag = true;
    std::uint32_t value = 3;
    EXPECT_EQ(zr::wmi::GetStringProperty(&object, L"A", &text), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    EXPECT_EQ(zr::wmi::GetBoolProperty(&object, L"A", &flag), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    EXPECT_EQ(zr::wmi::GetIntegerProperty(&object, L"A", &value), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    EXPECT_EQ(text, L"x");
    EXPECT_TRUE(flag);
    EXPECT_EQ(value, 3u);
    // The byte array form turns every failure into WBEM_E_FAILED.
    std::uint8_t buffer[4] = {};
    std::uint32_t count = 4;
    EXPECT_EQ(zr::wmi::GetByteArrayProperty(&object, L"A", buffer, &count), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(count, 4u);
}

// Each element contributes its lowest byte, whatever its width: 0x12345678 gives 0x78, 0x1FF gives
// 0xFF, and the 16-bit -1 gives 0xFF. More elements than the capacity is still a success, with the
// surplus left out, and an array starting at index 1 is stored from the start of the buffer.
TEST(GetByteArrayTest, StoresLowBytesUpToTheCapacityAndReadsTheRest) {
    const struct {
        const char* what;
        VARTYPE vt;
        LONG lower;
        std::vector<long long> values;
        std::uint32_t capacity;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"capacity 4 of 10", VT_UI1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, {1, 2, 3, 4}},
        {"room to spare", VT_UI1, 0, {0xAA, 0xBB}, 8, {0xAA, 0xBB}},
        {"low bits of wider types", VT_UI4, 0, {0x12345678, 0x1FF}, 8, {0x78, 0xFF}},
        {"signed 16-bit", VT_I2, 0, {-1, 0x0102}, 8, {0xFF, 0x02}},
        {"signed 8-bit", VT_I1, 0, {-2}, 8, {0xFE}},
        {"lower bound 1", VT_I4, 1, {7, 8, 9}, 8, {7, 8, 9}},
        {"empty array", VT_UI2, 0, {}, 8, {}},
        {"no capacity", VT_UI1, 0, {1, 2}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeObject object;
        object.ServeArray(L"SMBiosData", c.vt, c.lower, c.values);
        // One byte more than the helper is told about, filled with 0xEE. A write past the capacity
        // lands in that byte and is caught below without damaging other memory. It also keeps
        // data() usable when the capacity is 0.
        std::vector<std::uint8_t> buffer(c.capacity + 1, 0xEE);
        // Goes in as the capacity and comes back as the number of bytes stored: 4 of the ten in
        // the first row, 2 of a possible 8 in the second.
        std::uint32_t count = c.capacity;
        ASSERT_EQ(zr::wmi::GetByteArrayProperty(&object, L"SMBiosData", buffer.data(), &count), S_OK);
        ASSERT_EQ(count, c.expected.size());
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + count), c.expected);
        EXPECT_EQ(buffer[c.capacity], 0xEE);  // never past the capacity
    }
}

// Covers a scalar, arrays of doubles, 64-bit integers and strings, a null, and a name that was
// never served. Each must give WBEM_E_FAILED and leave both count and buffer as they were.
TEST(GetByteArrayTest, RefusesWhatIsNoIntegerArray) {
    FakeObject object;
    object.ServeInt(L"Scalar", VT_UI1, 5);
    object.ServeArray(L"Reals", VT_R8, 0, {1});
    object.ServeArray(L"Wide", VT_I8, 0, {1});
    object.ServeInt(L"Null", VT_NULL, 0);
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 1);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = texts;
    object.Serve(L"Texts", v);
    // A variant that claims bytes over an array of strings.
    SAFEARRAY* lying = SafeArrayCreateVector(VT_BSTR, 0, 1);
    // Serve has taken over the first array, so v is only reinitialized here. Clearing it would
    // free an array that the object still holds.
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = lying;
    object.Serve(L"Lying", v);
    // Missing isn't served, so the object answers WBEM_E_NOT_FOUND, which the helper has to turn
    // into WBEM_E_FAILED like the others.
    for (const wchar_t* name : {L"Scalar", L"Reals", L"Wide", L"Null", L"Texts", L"Lying", L"Missing"}) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        std::uint8_t buffer[4] = {9, 9, 9, 9};
        std::uint32_t count = 4;
        EXPECT_EQ(zr::wmi::GetByteArrayProperty(&object, name, buffer, &count),
                  zr::com::WbemHr(WBEM_E_FAILED));
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(buffer[0], 9);
    }
}

// The texts come back raw, with their %d places unfilled. String resources are stored in blocks of
// sixteen ids, so 104 and 105 share the block for 96 to 111: an entry of length zero in a block
// that exists is reported just like an id whose block is absent.
TEST(LoadResourceStringTest, FindsTheModuleStringsAndNamesTheMissingOnes) {
    zr::module::RegisterModuleResourcesForTests();
    const struct {
        unsigned id;
        const wchar_t* text;
    } cases[] = {
        {104, L"Unknown"},
        {114, L"Processor Package Collection"},
        {131, L"Model %d Stepping %d"},
        {146, L"Processor Capabilities"},
        {153, L"Processor in slot %d socket %d"},
        {999, L"<String could not be found!>"},
        {105, L"<String could not be found!>"},  // an empty entry of a present block
        {0, L"<String could not be found!>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, c.id), c.text);
    }
}

// The module handle and the locale are taken on the first call of a process; these run in a
// fresh process each.
class LoadResourceStringFirstCallTest : public ::testing::Test {
  protected:
    // In this style the child starts the test program anew instead of carrying on from a fork, so
    // nothing an earlier test made the lookup keep is present when the body runs.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// 1031 is German and 1036 French, yet both lookups must return the English texts of 1033. The
// outcome leaves the child as its exit code, since a failed expectation inside it wouldn't reach
// the parent.
TEST_F(LoadResourceStringFirstCallTest, AnyThreadLocaleFallsBackTo1033AndStaysKept) {
    EXPECT_EXIT(
        {
            zr::module::RegisterModuleResourcesForTests();
            SetThreadLocale(1031);
            bool ok = zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, 146) == L"Processor Capabilities";
            // Later calls use the kept module whatever name they pass, on any thread.
            std::thread other([&] {
                // Set on the new thread, because the thread locale belongs to each thread. Writing
                // ok from here needs no lock: the first thread only waits in join until this one
                // has ended.
                SetThreadLocale(1036);
                ok = ok && zr::wmi::LoadResourceString(L"Other.dll", 104) == L"Unknown";
            });
            other.join();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The failed search for the module is kept as well. Registering the module afterwards and asking
// under its right name doesn't repair the lookup, so in a process the registration has to come
// before the first call.
TEST_F(LoadResourceStringFirstCallTest, ModuleMissingAtTheFirstCallStaysMissing) {
    EXPECT_EXIT(
        {
            bool ok = zr::wmi::LoadResourceString(L"NotLoaded.dll", 146) == L"<String could not be found!>";
            zr::module::RegisterModuleResourcesForTests();
            ok = ok && zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, 146) ==
                           L"<String could not be found!>";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A string block (ids 0 to 15) of the given entries, as a module's string table holds it.
std::vector<std::uint8_t> StringBlock(const std::vector<std::vector<std::uint16_t>>& texts) {
    // Each entry is a 16-bit length followed by that many UTF-16 units, without a terminator, and
    // the low byte of every unit comes first. An entry is found only by walking over those before
    // it.
    std::vector<std::uint8_t> block;
    auto unit = [&](std::uint16_t u) {
        block.push_back(static_cast<std::uint8_t>(u & 0xFF));
        block.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    // A block always has sixteen entries, so ids without a text get a length of zero and take up
    // two bytes. A single text of two units thus gives 2 + 4 + 15 * 2 = 36 bytes.
    for (std::size_t id = 0; id < 16; ++id) {
        const std::vector<std::uint16_t> none;
        const std::vector<std::uint16_t>& units = id < texts.size() ? texts[id] : none;
        unit(static_cast<std::uint16_t>(units.size()));
        for (std::uint16_t u : units) unit(u);
    }
    return block;
}

// Id 1 longer than any text of the module, id 2 with a pair of surrogates and a lone one, id 4 cut
// short by the end of the block, registered under `module_name` and read through it: a foreign
// module's table is looked up on every call, the provider's own (under its file name) once.
bool LongEntriesAndSurrogatesComeBackWhole(const wchar_t* module_name) {
    std::vector<std::uint8_t> block = StringBlock(
        {{}, std::vector<std::uint16_t>(300, u'L'), {u'a', 0xD83D, 0xDE00, u'b', 0xDC00}, {u'o', u'k'}});
    // Entry 4 claims ten units that the block does not hold.
    const std::size_t entry4 = 2 + 2 + 300 * 2 + 2 + 5 * 2 + 2 + 2 * 2;
    // Entry 4 begins at byte 622, after 2, 602, 12 and 6 bytes for entries 0 to 3. The block now
    // ends at 628, which leaves its length word and two units, while the length set below asks for
    // ten. A lookup that trusted the length would read past the end.
    block.resize(entry4 + 2 + 4);
    block[entry4] = 10;
    block[entry4 + 1] = 0;
    // Resource type 6 is RT_STRING, and string block 1 holds ids 0 to 15, as the block number is
    // id / 16 + 1. The entry points into block's storage, so the vector mustn't be resized from
    // here on.
    const ZrResourceEntry entry{
        6, nullptr, 1, nullptr, 1033, block.data(), static_cast<std::uint32_t>(block.size())};
    const ZrModuleResources resources{&entry, 1};
    zr::platform::RegisterStaticModule(module_name, &resources);
    bool ok = true;
    for (int round = 0; round < 2; ++round) {  // the second finds what the first kept, if anything
        zr::wmi::ResourceText text;
        zr::wmi::LoadResourceString(module_name, 1, &text);
        // The view gives the length and c_str() the terminated form, so both are checked. At 300
        // characters the entry shows that a long text isn't cut off.
        ok = ok && text.view() == std::wstring(300, L'L') && text.c_str()[300] == L'\0';
        // D83D and DE00 together encode U+1F600: 0x10000 + 0x3D * 0x400 + 0x200. The lone DC00 has
        // no partner and becomes the replacement character U+FFFD.
        ok = ok && zr::wmi::LoadResourceString(module_name, 2) == L"a\U0001F600b\uFFFD";
        // Reuses the object that just held 300 characters, so the terminator at index 2 shows that
        // nothing of the longer text remains visible.
        zr::wmi::LoadResourceString(module_name, 3, &text);
        ok = ok && text.view() == L"ok" && text.c_str()[2] == L'\0';
        ok = ok && zr::wmi::LoadResourceString(module_name, 4) == L"<String could not be found!>";
        ok = ok && zr::wmi::LoadResourceString(module_name, 0) == L"<String could not be found!>";
        // Id 16 would be the first of block 2, which this module doesn't have.
        ok = ok && zr::wmi::LoadResourceString(module_name, 16) == L"<String could not be found!>";
    }
    return ok;
}

TEST_F(LoadResourceStringFirstCallTest, LongEntriesAndSurrogatesComeBackWhole) {
    // The two names take the two paths of the lookup, the foreign module's and the provider's own.
    // Each runs in its own child, so the strings kept for one can't affect the other, and the
    // child exits before the registered local data could be used after the function's return.
    for (const wchar_t* module : {L"ZRLongStrings.dll", zr::wmi::kModuleFileName}) {
        EXPECT_EXIT(std::exit(LongEntriesAndSurrogatesComeBackWhole(module) ? 0 : 1),
                    ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
