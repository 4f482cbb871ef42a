/*
 * Checks that each thread has its own locale, starting at 1033, and that the system default is
 * read from the registry as hexadecimal text, with 1033 as the fallback.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

// Stores the text with its terminator, hence size + 1. A failed ASSERT leaves only this helper,
// not the calling test.
void SetDefaultLanguage(const std::wstring& text) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, L"Default", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

TEST(ThreadLocale, DefaultsTo1033AndIsPerThread) {
    EXPECT_EQ(GetThreadLocale(), 1033u);
    ASSERT_TRUE(SetThreadLocale(0x0407));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    LCID other = 0;
    // The join comes before the read of other, so there is no race on it.
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 1033u);
    EXPECT_FALSE(SetThreadLocale(0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // Later tests may run on this thread, so the locale is put back.
    ASSERT_TRUE(SetThreadLocale(zr::platform::kLocaleEnUs));
}

TEST(SystemDefaultLocale, FromTheRegistryOr1033) {
    struct Case {
        const wchar_t* text;  // null: no value
        LCID expected;
    };
    // Text that is not hex, or that gives 0, falls back to 1033.
    const Case cases[] = {{nullptr, 1033}, {L"0407", 0x0407}, {L"040c", 0x040C},
                          {L"zz", 1033},   {L"", 1033},       {L"0000", 1033}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : L"(none)");
        zr::test::TempRoot root;
        if (c.text) SetDefaultLanguage(c.text);
        EXPECT_EQ(GetSystemDefaultLCID(), c.expected);
    }
}

}  // namespace
