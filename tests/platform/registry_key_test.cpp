/*
 * Checks the two owners of system handles, RegKey for registry keys and ScopedHandle for other
 * handles, against a temporary machine root. The key test stores good and malformed values under
 * one key, then runs both typed reads over each of them from a table of expected results. Both
 * tests then follow a handle through a move and a close or a failed open, to show that just one
 * object holds it at a time.
 */
#include "platform/registry_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/scoped_handle.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace zr::platform {
namespace {

constexpr const wchar_t* kKey = L"Software\\Zerant\\WBEM\\KeyTest";

// Stores any bytes under any type, so that a test can make values whose size or ending does not
// fit their type.
void SetRaw(const RegKey& key, const wchar_t* name, DWORD type, const void* data, std::size_t size) {
    ASSERT_EQ(
        RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
        static_cast<LONG>(ERROR_SUCCESS));
}

// The typed reads take only a value of their own type and shape, and leave the output as it was
// otherwise.
TEST(RegKey, TypedReadsTakeOnlyValuesOfTheirTypeAndLeaveTheOutputOtherwise) {
    zr::test::TempRoot root;
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kKey, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS),
              static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(key.WriteDword(L"Four", 7), static_cast<LONG>(ERROR_SUCCESS));
    const std::uint16_t two = 9;
    SetRaw(key, L"Two", REG_DWORD, &two, sizeof two);
    ASSERT_EQ(key.WriteString(L"Text", L"C:\\Logs"), static_cast<LONG>(ERROR_SUCCESS));
    const wchar_t unterminated[] = {L'a', L'b'};
    SetRaw(key, L"NoNul", REG_EXPAND_SZ, unterminated, sizeof unterminated);

    struct Case {
        const wchar_t* name;
        LONG dword_status;
        DWORD dword;
        LONG string_status;
        const wchar_t* text;
    };
    // The strings are longer than a DWORD, so reading them as a number gives ERROR_MORE_DATA and
    // not a complaint about the type. Two has the right type but only 2 bytes. NoNul reads back as
    // "ab" although no NUL was stored.
    const Case cases[] = {
        {L"Four", ERROR_SUCCESS, 7, ERROR_UNSUPPORTED_TYPE, L"(old)"},
        {L"Two", ERROR_UNSUPPORTED_TYPE, 99, ERROR_UNSUPPORTED_TYPE, L"(old)"},
        {L"Text", ERROR_MORE_DATA, 99, ERROR_SUCCESS, L"C:\\Logs"},
        {L"NoNul", ERROR_MORE_DATA, 99, ERROR_SUCCESS, L"ab"},
        {L"Missing", ERROR_FILE_NOT_FOUND, 99, ERROR_FILE_NOT_FOUND, L"(old)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << WideToUtf8(c.name));
        // 99 and "(old)" are marks: finding them again after a refused read proves that the output
        // was not touched.
        DWORD number = 99;
        EXPECT_EQ(key.ReadDword(c.name, &number), c.dword_status);
        EXPECT_EQ(number, c.dword);
        std::wstring text = L"(old)";
        EXPECT_EQ(key.ReadString(c.name, &text), c.string_status);
        EXPECT_EQ(text, c.text);
    }

    RegKey moved = std::move(key);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_NE(moved.Open(HKEY_LOCAL_MACHINE, L"Software\\Nowhere", KEY_READ),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_FALSE(moved.IsOpen()) << "a failed open holds no key";
}

TEST(ScopedHandle, OneOwnerAtATimeAndBothNoneValuesAreNone) {
    zr::test::TempRoot root;
    HANDLE raw = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        ScopedHandle owner(raw);
        EXPECT_TRUE(owner.IsValid());
        ScopedHandle other = std::move(owner);
        EXPECT_FALSE(owner.IsValid());
        EXPECT_EQ(other.Get(), raw);
        EXPECT_TRUE(other.Close());
        EXPECT_FALSE(other.IsValid());
    }
    // INVALID_HANDLE_VALUE counts as none just as the null of an empty handle does, and closing
    // none is a success.
    EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE).IsValid());
    EXPECT_TRUE(ScopedHandle().Close());
}

}  // namespace
}  // namespace zr::platform
