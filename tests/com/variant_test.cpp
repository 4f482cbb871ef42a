/*
 * Tests the string, variant and safe array functions that the COM layer offers, mainly for who
 * owns memory and what happens at the edges of ranges. The string tests cover length, embedded
 * NULs and reused blocks; the variant tests cover copying and type conversion, including rounding
 * and overflow; the array tests cover bounds, locking and elements that own memory. The pieces
 * build on each other: variants hold strings and arrays, and arrays hold strings and variants, so
 * a copy at one level must copy what lies below it.
 */
#include "com/variant.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using zr::com::Variant;

TEST(BstrTest, KeepsLengthAndEmbeddedNuls) {
    const wchar_t text[] = {L'a', L'\0', L'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(std::wstring(s, 3), std::wstring(text, 3));
    // A terminator follows the counted characters, at index 3 here, so the string also works where
    // a NUL-terminated one is expected.
    EXPECT_EQ(s[3], L'\0');
    SysFreeString(s);

    // Without source text the characters are zeroed, and the length is still the one asked for.
    BSTR zero = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(SysStringLen(zero), 4u);
    EXPECT_EQ(std::wstring(zero, 4), std::wstring(4, L'\0'));
    SysFreeString(zero);

    // Null in gives null out, and a null string has length 0 and may be freed. An empty string is
    // different: it is a real allocation, also of length 0.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

// Freed strings' blocks are handed out again: a string made in a reused block holds its own text
// and length, or zeros, whatever the block held before; long strings bypass the kept blocks.
TEST(BstrTest, StringsMadeAfterOthersWereFreedHoldOnlyTheirOwnText) {
    for (UINT length : {0u, 1u, 7u, 8u, 9u, 60u, 120u, 126u, 127u, 128u, 400u, 5000u}) {
        SCOPED_TRACE(length);
        const std::wstring text(length, L'x');
        std::vector<BSTR> made;
        // Six strings are alive at once, so that freeing them leaves several blocks full of 'x'
        // for the next loop to pick up.
        for (int i = 0; i < 6; ++i) made.push_back(SysAllocStringLen(text.data(), length));
        for (BSTR s : made) SysFreeString(s);
        for (int i = 0; i < 6; ++i) {
            BSTR zero = SysAllocStringLen(nullptr, length);
            ASSERT_NE(zero, nullptr);
            EXPECT_EQ(SysStringLen(zero), length);
            // The comparison takes one character more than the length, so an 'x' left where the
            // terminator belongs would show too.
            EXPECT_EQ(std::wstring(zero, length + 1), std::wstring(length + 1, L'\0'));
            // Made while zero is still alive, so the two must not share a block. In a block that
            // held a longer string, the length must still be 2 and the text must end after "ab".
            BSTR shorter = SysAllocString(L"ab");
            EXPECT_EQ(SysStringLen(shorter), 2u);
            EXPECT_EQ(std::wstring(shorter), L"ab");
            SysFreeString(shorter);
            SysFreeString(zero);
        }
    }
}

TEST(VariantTest, CopyDuplicatesTheStringAndClearFreesIt) {
    Variant a;
    a->vt = VT_BSTR;
    a->bstrVal = SysAllocString(L"ZR_Processor");
    Variant b;
    b->vt = VT_BSTR;
    b->bstrVal = SysAllocString(L"old");  // the target's own string is freed by the copy
    ASSERT_EQ(VariantCopy(b.Ptr(), a.Ptr()), S_OK);
    ASSERT_EQ(b->vt, VT_BSTR);
    // Different pointers prove a real copy; with a shared pointer, clearing b would free the
    // string a still holds.
    EXPECT_NE(b->bstrVal, a->bstrVal);
    EXPECT_EQ(std::wstring(b->bstrVal), L"ZR_Processor");
    EXPECT_EQ(VariantClear(b.Ptr()), S_OK);
    EXPECT_EQ(b->vt, VT_EMPTY);
    // Here the target's old string is also the source, so freeing it before copying would lose the
    // text.
    EXPECT_EQ(VariantCopy(a.Ptr(), a.Ptr()), S_OK);  // onto itself: unchanged
    EXPECT_EQ(std::wstring(a->bstrVal), L"ZR_Processor");
}

TEST(VariantTest, ChangeTypeConvertsWithRangeChecks) {
    // text is used only when from is VT_BSTR, and value otherwise. expected_text is used only when
    // to is VT_BSTR, and both expected fields are ignored when status is a failure.
    struct Case {
        VARTYPE from;
        long long value;
        const wchar_t* text;
        VARTYPE to;
        HRESULT status;
        long long expected;
        const wchar_t* expected_text;
    };
    // Ranges are checked on the rounded value: 255.5 becomes 256, one above the VT_UI1 limit of
    // 255, while -0.4 becomes 0 and fits VT_UI2. Rounding by adding 0.5 would break the 2^52 + 1
    // row, because the sum is not representable as a double and goes to 2^52 + 2. For VT_UI8 a
    // value of -1 stands for 18446744073709551615, which has the same 64 bits.
    const Case cases[] = {
        {VT_I4, 65535, nullptr, VT_UI2, S_OK, 65535, nullptr},
        {VT_I4, 65536, nullptr, VT_UI2, DISP_E_OVERFLOW, 0, nullptr},
        {VT_I4, -1, nullptr, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
        {VT_I4, -1, nullptr, VT_I2, S_OK, -1, nullptr},
        {VT_I4, 128, nullptr, VT_I1, DISP_E_OVERFLOW, 0, nullptr},
        {VT_I4, 255, nullptr, VT_UI1, S_OK, 255, nullptr},
        {VT_I4, 0, nullptr, VT_BOOL, S_OK, VARIANT_FALSE, nullptr},
        {VT_I4, 7, nullptr, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_I4, -42, nullptr, VT_BSTR, S_OK, 0, L"-42"},
        {VT_BSTR, 0, L"18446744073709551615", VT_UI8, S_OK, -1, nullptr},
        {VT_BSTR, 0, L"18446744073709551616", VT_UI8, DISP_E_OVERFLOW, 0, nullptr},
        {VT_BSTR, 0, L"-9223372036854775808", VT_I8, S_OK, LLONG_MIN, nullptr},
        {VT_BSTR, 0, L" 12 ", VT_I4, S_OK, 12, nullptr},
        {VT_BSTR, 0, L"2.5", VT_I4, S_OK, 2, nullptr},  // half to even
        {VT_BSTR, 0, L"3.5", VT_I4, S_OK, 4, nullptr},
        {VT_BSTR, 0, L"-2.5", VT_I4, S_OK, -2, nullptr},
        {VT_BSTR, 0, L"-3.5", VT_I4, S_OK, -4, nullptr},
        {VT_BSTR, 0, L"-0.5", VT_I4, S_OK, 0, nullptr},
        {VT_BSTR, 0, L"2.5000001", VT_I4, S_OK, 3, nullptr},
        {VT_BSTR, 0, L"-2.4999999", VT_I4, S_OK, -2, nullptr},
        {VT_BSTR, 0, L"4503599627370497.0", VT_I8, S_OK, 4503599627370497LL, nullptr},  // 2^52 + 1
        {VT_BSTR, 0, L"255.5", VT_UI1, DISP_E_OVERFLOW, 0, nullptr},  // 256 once rounded
        {VT_BSTR, 0, L"-0.4", VT_UI2, S_OK, 0, nullptr},
        {VT_BSTR, 0, L"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_BSTR, 0, L"", VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_BSTR, 0, L"True", VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_BSTR, 0, L"70000", VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {VT_BOOL, VARIANT_TRUE, nullptr, VT_I4, S_OK, -1, nullptr},
        {VT_NULL, 0, nullptr, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_EMPTY, 0, nullptr, VT_I4, S_OK, 0, nullptr},
        {VT_UI8, -1, nullptr, VT_BSTR, S_OK, 0, L"18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " value " << c.value << " to " << c.to);
        Variant source;
        source->vt = c.from;
        if (c.from == VT_BSTR) {
            source->bstrVal = SysAllocString(c.text);
        } else {
            source->llVal = c.value;
            // The union is zeroed before the narrow member is set, so -1 does not fill the bytes
            // beyond it. A conversion that read all eight bytes would then get 4294967295 instead
            // of -1 and fail the test.
            if (c.from == VT_I4) source->llVal = 0, source->lVal = static_cast<LONG>(c.value);
            if (c.from == VT_BOOL) source->llVal = 0, source->boolVal = static_cast<VARIANT_BOOL>(c.value);
        }
        // The target starts with a known value, so a failed conversion that wrote anything to it
        // is noticed.
        Variant target;
        target->vt = VT_I4;
        target->lVal = 99;
        ASSERT_EQ(VariantChangeType(target.Ptr(), source.Ptr(), 0, c.to), c.status);
        if (FAILED(c.status)) {
            EXPECT_EQ(target->vt, VT_I4);  // untouched
            EXPECT_EQ(target->lVal, 99);
            continue;
        }
        ASSERT_EQ(target->vt, c.to);
        // Each result is read through the union member of its own type, since the bytes beyond a
        // narrow member are not checked.
        switch (c.to) {
            case VT_BSTR:
                EXPECT_EQ(std::wstring(target->bstrVal), c.expected_text);
                break;
            case VT_UI2:
                EXPECT_EQ(target->uiVal, c.expected);
                break;
            case VT_I2:
                EXPECT_EQ(target->iVal, c.expected);
                break;
            case VT_UI1:
                EXPECT_EQ(target->bVal, c.expected);
                break;
            case VT_BOOL:
                EXPECT_EQ(target->boolVal, c.expected);
                break;
            case VT_I4:
                EXPECT_EQ(target->lVal, c.expected);
                break;
            // Reached by VT_I8 and VT_UI8, which fill all eight bytes. The rows for VT_I1 and
            // VT_UI4 expect failure and never get here; a succeeding row for either would need its
            // own case.
            default:
                EXPECT_EQ(target->llVal, c.expected);
                break;
        }
    }
}

// Half to even is the conversion's own rule, not the floating-point environment's.
TEST(VariantTest, ChangeTypeRoundsHalfToEvenWhateverTheRoundingMode) {
    const int saved = std::fegetround();
    // The default mode, to nearest, is left out because it would give these results by itself. A
    // conversion that followed the mode would turn 2.5 into 3 when rounding upward and 2.7 into 2
    // when rounding downward.
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const auto& [text, expected] : {std::pair{L"2.5", 2}, {L"3.5", 4}, {L"-2.5", -2}, {L"2.7", 3}}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " text " << text);
            Variant source;
            source->vt = VT_BSTR;
            source->bstrVal = SysAllocString(text);
            Variant target;
            ASSERT_EQ(VariantChangeType(target.Ptr(), source.Ptr(), 0, VT_I4), S_OK);
            EXPECT_EQ(target->lVal, expected);
        }
    }
    // The rounding mode belongs to the thread and would otherwise carry over into the tests that
    // run after this one.
    std::fesetround(saved);
}

TEST(VariantTest, ChangeTypeInPlaceReplacesTheString) {
    Variant v;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(L"300");
    // Source and target are the same variant, so the text must be parsed before the string is
    // freed and the number stored over its pointer.
    ASSERT_EQ(VariantChangeType(v.Ptr(), v.Ptr(), 0, VT_I4), S_OK);
    EXPECT_EQ(v->vt, VT_I4);
    EXPECT_EQ(v->lVal, 300);
}

TEST(SafeArrayTest, VectorBoundsAndBadIndex) {
    // The arguments are the lower bound and the count, so three elements from 5 give the upper
    // bound 5 + 3 - 1 = 7.
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 5, 3);
    ASSERT_NE(a, nullptr);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 7);
    // Dimensions are numbered from 1, so both 0 and 2 are outside this one-dimensional array.
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(a, 0, &lower), DISP_E_BADINDEX);
    for (LONG i = 5; i <= 7; ++i) {
        LONG value = i * 10;
        ASSERT_EQ(SafeArrayPutElement(a, &i, &value), S_OK);
    }
    // 4 and 8 lie just outside the bounds. The extremes catch a range check done in LONG
    // arithmetic, where subtracting the lower bound 5 from the minimum overflows.
    for (LONG bad : {LONG{4}, LONG{8}, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()}) {
        LONG value = 1;
        LONG out = 0;
        EXPECT_EQ(SafeArrayPutElement(a, &bad, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(a, &bad, &out), DISP_E_BADINDEX);
    }
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    // The raw data counts from 0 whatever the lower bound, so cell 1 is index 6 and holds 6 * 10.
    EXPECT_EQ(static_cast<LONG*>(data)[1], 60);
    EXPECT_NE(SafeArrayDestroy(a), S_OK);  // locked
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    // One access takes one lock and the first call gave it back, so there is none left to release.
    // Only now can the array be destroyed.
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArrayTest, EmptyVectorHasUpperBoundBelowLower) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 0);
    ASSERT_NE(a, nullptr);
    // Both start with values other than the expected 0 and -1, so a call that wrote nothing would
    // be caught. The upper bound comes from 0 + 0 - 1.
    LONG lower = 1, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, -1);
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(a, &copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    // VT_EMPTY is no element type, so creation gives null even though the count is valid.
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
}

// Copies and clears of arrays whose elements own memory: run under AddressSanitizer, any double
// free, leak or use after free shows.
TEST(SafeArrayTest, BstrElementsAreCopiedInAndOut) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(a, nullptr);
    LONG zero = 0, one = 1;
    zr::com::Bstr first(L"CPU0");
    // A string element is passed as the BSTR itself, not as a pointer to it. The array stores its
    // own copy, so first keeps its string and can be put twice.
    ASSERT_EQ(SafeArrayPutElement(a, &zero, first.Get()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(a, &zero, first.Get()), S_OK);  // replaces, frees the old copy
    zr::com::Bstr second(L"CPU1");
    ASSERT_EQ(SafeArrayPutElement(a, &one, second.Get()), S_OK);

    Variant v;
    v->vt = VT_ARRAY | VT_BSTR;
    // The variant owns the array from here on, so the array is not destroyed by name; v.Clear()
    // below does it.
    v->parray = a;
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.Ptr(), v.Ptr()), S_OK);
    ASSERT_NE(copy->parray, a);
    v.Clear();  // the copy must stand on its own

    BSTR out = nullptr;
    // The caller receives a copy of its own and has to free it; the array keeps its element.
    ASSERT_EQ(SafeArrayGetElement(copy->parray, &one, &out), S_OK);
    EXPECT_EQ(std::wstring(out), L"CPU1");
    EXPECT_NE(out, second.Get());
    SysFreeString(out);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(copy->parray, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
}

TEST(SafeArrayTest, VariantElementsAreDeepCopied) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(a, nullptr);
    Variant text;
    text->vt = VT_BSTR;
    text->bstrVal = SysAllocString(L"ZR_ProcessorChip");
    Variant number;
    number->vt = VT_I4;
    number->lVal = 7;
    LONG zero = 0, one = 1;
    ASSERT_EQ(SafeArrayPutElement(a, &zero, text.Ptr()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(a, &one, number.Ptr()), S_OK);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    // The original goes before the copy is read, so string pointers shared between the two would
    // now be dangling.
    ASSERT_EQ(SafeArrayDestroy(a), S_OK);
    Variant out;
    ASSERT_EQ(SafeArrayGetElement(copy, &zero, out.Ptr()), S_OK);
    ASSERT_EQ(out->vt, VT_BSTR);
    EXPECT_EQ(std::wstring(out->bstrVal), L"ZR_ProcessorChip");
    EXPECT_NE(out->bstrVal, text->bstrVal);
    // Frees the string read out above before out receives the next element.
    out.Clear();
    ASSERT_EQ(SafeArrayGetElement(copy, &one, out.Ptr()), S_OK);
    EXPECT_EQ(out->vt, VT_I4);
    EXPECT_EQ(out->lVal, 7);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArrayTest, TwoDimensionsKeepTheirBounds) {
    // Each pair is a count and then a lower bound: {2, 1} covers 1 to 2 and {3, 10} covers 10 to
    // 12. Dimension 1 in the bound calls below is the leftmost.
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};  // leftmost first
    SAFEARRAY* a = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(a, nullptr);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 2, &upper), S_OK);
    EXPECT_EQ(lower, 10);
    EXPECT_EQ(upper, 12);
    // Every element has its own cell.
    for (LONG i = 1; i <= 2; ++i) {
        for (LONG j = 10; j <= 12; ++j) {
            LONG indices[2] = {j, i};  // rightmost first
            // The six values, 110 to 112 and 210 to 212, all differ. They are read back in a
            // second pass, so two index pairs sharing a cell would show as an overwritten value.
            std::int16_t value = static_cast<std::int16_t>(i * 100 + j);
            ASSERT_EQ(SafeArrayPutElement(a, indices, &value), S_OK);
        }
    }
    for (LONG i = 1; i <= 2; ++i) {
        for (LONG j = 10; j <= 12; ++j) {
            LONG indices[2] = {j, i};
            std::int16_t value = 0;
            ASSERT_EQ(SafeArrayGetElement(a, indices, &value), S_OK);
            EXPECT_EQ(value, i * 100 + j);
        }
    }
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

}  // namespace
