/*
 * Checks the conversion between GUIDs and their registry text, and the names given to status
 * values. Parsing accepts either letter case while formatting gives one upper-case form, so
 * different spellings of an id end in the same string. No class is activated; the known class ids
 * serve only as expected values.
 */
#include "com/com_types.h"

#include <gtest/gtest.h>

#include <string>

#include "com/activation.h"

namespace {

TEST(GuidTest, ParsesRegistryFormInAnyCaseAndFormatsUpperCase) {
    // A valid text has 38 characters: 32 digits, 4 dashes and 2 braces. The misplaced dash, the
    // letter g and the plus sign keep that length, so checking the length alone would let them
    // through.
    const struct {
        const wchar_t* text;
        bool valid;
    } cases[] = {
        {L"{cf4cc405-e2c5-4ddd-b3ce-5e7582d8c9fa}", true},
        {L"{CF4CC405-E2C5-4DDD-B3CE-5E7582D8C9FA}", true},
        {L"{Cf4cC405-e2C5-4dDd-B3cE-5e7582D8c9Fa}", true},
        {L"cf4cc405-e2c5-4ddd-b3ce-5e7582d8c9fa", false},     // no braces
        {L"{cf4cc405-e2c5-4ddd-b3ce-5e7582d8c9f}", false},    // one digit short
        {L"{cf4cc405-e2c5-4ddd-b3ce-5e7582d8c9fa0}", false},  // one digit long
        {L"{cf4cc405e-2c5-4ddd-b3ce-5e7582d8c9fa}", false},   // dash misplaced
        {L"{cf4cc405-e2c5-4ddd-b3ce-5e7582d8c9fg}", false},   // not hex
        {L"{cf4cc405-e2c5-4ddd-b3ce+5e7582d8c9fa}", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::string(c.text, c.text + std::wcslen(c.text)));
        GUID g{};
        ASSERT_EQ(zr::com::ParseGuid(c.text, &g), c.valid);
        if (c.valid) {
            EXPECT_EQ(g, CLSID_WbemDefPath);
            EXPECT_EQ(zr::com::GuidToString(g), L"{CF4CC405-E2C5-4DDD-B3CE-5E7582D8C9FA}");
        }
    }
}

TEST(GuidTest, FailedParseLeavesOutputUntouched) {
    GUID g = CLSID_WbemLocator;
    // Only the last digit is wrong, so a parser that wrote each field straight to the output would
    // already have changed it.
    EXPECT_FALSE(zr::com::ParseGuid(L"{cf4cc405-e2c5-4ddd-b3ce-5e7582d8c9fz}", &g));
    EXPECT_EQ(g, CLSID_WbemLocator);
    // This form returns no status, so GUID_NULL stands for failure.
    EXPECT_EQ(zr::com::GuidFromString(L"garbage"), GUID_NULL);
    EXPECT_EQ(zr::com::GuidFromString(L"{4590F811-1D3A-11D0-891F-00AA004B2E24}"), CLSID_WbemLocator);
}

TEST(HresultNameTest, NamesTheStatusValues) {
    EXPECT_STREQ(HresultName(S_OK), "S_OK");
    EXPECT_STREQ(HresultName(zr::com::WbemHr(WBEM_E_NOT_FOUND)), "WBEM_E_NOT_FOUND");
    EXPECT_STREQ(HresultName(zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH)), "WBEM_E_INVALID_OBJECT_PATH");
    EXPECT_STREQ(HresultName(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG");
    EXPECT_STREQ(HresultName(zr::com::WbemHr(WBEM_S_TIMEDOUT)), "WBEM_S_TIMEDOUT");
    EXPECT_STREQ(HresultName(MakeHresult(0x8004103C)), "WBEM_E_BUFFER_TOO_SMALL");
    EXPECT_STREQ(HresultName(MakeHresult(0x80049999)), "");
}

}  // namespace
