/*
 * Checks resource lookup, both in a hand-built table registered under a made-up module name and in
 * real shared objects. The fixture's table holds string blocks, built in the same layout that the
 * lookup helper walks, and a few raw bytes under text types. Tests take a module handle by name,
 * find an entry by type, name and language, then read its bytes or the last error. The registered
 * table points into the fixture, so it must be withdrawn before the fixture dies.
 */
#include "platform/resources.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

extern "C" int ZrTestResourceModuleAnchor();

namespace zr::platform {
namespace {

// One string table block: 16 entries, each a 16-bit length and that many UTF-16 units.
std::vector<std::uint8_t> StringBlock(const std::vector<std::wstring>& texts) {
    std::vector<std::uint8_t> block;
    for (std::size_t i = 0; i < 16; ++i) {
        std::wstring text = i < texts.size() ? texts[i] : std::wstring();
        // The length goes in low byte first and comes from text.size(), so each character of a
        // test text must encode to a single UTF-16 unit.
        block.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
        block.push_back(static_cast<std::uint8_t>(text.size() >> 8));
        std::vector<std::uint8_t> units = WideToUtf16le(text);
        block.insert(block.end(), units.begin(), units.end());
    }
    return block;
}

// The lookup the module's string loader makes: block id / 16 + 1, position id % 16.
std::wstring LookUp(HMODULE module, unsigned id, LANGID language) {
    // Id 146 gives block 146 / 16 + 1 = 10 and position 2; ids 0 to 15 are in block 1.
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (found == nullptr) return L"<missing>";
    const auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    const DWORD size = SizeofResource(module, found);
    std::size_t offset = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (offset + 2 > size) return L"<truncated>";
        std::size_t length = p[offset] | (p[offset + 1] << 8);
        offset += 2;
        if (i == id % 16) {
            // An empty entry gives the same result as an absent block.
            if (length == 0 || offset + 2 * length > size) return L"<missing>";
            return Utf16leToWide(p + offset, 2 * length);
        }
        // Entries vary in size, so position 2 is reached only by stepping over entries 0 and 1,
        // two bytes per unit.
        offset += 2 * length;
    }
    return L"<missing>";
}

class StaticModule : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::wstring> english(16), german(16);
        english[146 % 16] = L"Processor Capabilities";
        english[147 % 16] = L"Only English";
        german[147 % 16] = L"Nur Deutsch";  // 146 is left empty: it counts as missing
        english_ = StringBlock(english);
        german_ = StringBlock(german);
        // Type and name are each given as a number or a text; beside a text the number is 0. The
        // data pointers lead into the blocks and script_, so both blocks must be complete before
        // this and stay unchanged afterwards.
        entries_ = {
            {6, nullptr, 146 / 16 + 1, nullptr, 1033, english_.data(),
             static_cast<std::uint32_t>(english_.size())},
            {6, nullptr, 146 / 16 + 1, nullptr, 0x0407, german_.data(),
             static_cast<std::uint32_t>(german_.size())},
            {0, L"REGISTRY", 101, nullptr, 1033, script_, sizeof(script_)},
            {0, L"TYPELIB", 0, L"MainLib", 1033, script_, 4},
        };
        resources_ = {entries_.data(), static_cast<std::uint32_t>(entries_.size())};
        RegisterStaticModule(L"ZRStringsTest.dll", &resources_);
    }
    // Registering null under the same name withdraws the table, whose memory goes away with the
    // fixture.
    void TearDown() override { RegisterStaticModule(L"ZRStringsTest.dll", nullptr); }

    std::vector<std::uint8_t> english_, german_;
    const std::uint8_t script_[8] = {'H', 'K', 'C', 'R', ' ', '{', '}', '\n'};
    std::vector<ZrResourceEntry> entries_;
    ZrModuleResources resources_{};
};

TEST_F(StaticModule, StringTableLookupWithLanguages) {
    HMODULE module = GetModuleHandleW(L"zrstringstest.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleW(L"ZRStringsTest.dll"), module);
    EXPECT_EQ(LookUp(module, 146, 1033), L"Processor Capabilities");
    EXPECT_EQ(LookUp(module, 147, 0x0407), L"Nur Deutsch");
    EXPECT_EQ(LookUp(module, 146, 0x0407), L"<missing>");
    EXPECT_EQ(LookUp(module, 150, 1033), L"<missing>");

    // The error tells how far the search got: here type and block 10 exist but not the language,
    // then block 11 is absent, and last the type itself.
    EXPECT_EQ(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(10), 0x040C), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
    EXPECT_EQ(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(11), 1033), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(10), 1033), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST_F(StaticModule, TypedResourcesByTextAndNumber) {
    HMODULE module = GetModuleHandleW(L"ZRStringsTest.dll");
    struct Case {
        LPCWSTR type;
        LPCWSTR name;
        DWORD size;
    };
    // Text types and names match in any case, and "#101" is the text form of number 101.
    const Case cases[] = {
        {L"REGISTRY", MAKEINTRESOURCEW(101), 8}, {L"registry", L"#101", 8}, {L"TypeLib", L"mainlib", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        HRSRC found = FindResourceExW(module, c.type, c.name, 1033);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(SizeofResource(module, found), c.size);
        EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, found)), script_, c.size), 0);
        EXPECT_EQ(FindResourceExW(module, c.type, c.name, 1033), found) << "handles are kept";
    }
    EXPECT_EQ(FindResourceExW(module, L"REGISTRY", MAKEINTRESOURCEW(102), 1033), nullptr);
}

TEST(LoadedModule, FoundByDllNameWithItsExportedResources) {
    ASSERT_EQ(ZrTestResourceModuleAnchor(), 42);
    HMODULE module = GetModuleHandleW(L"ZR_TEST_RESOURCE_MODULE.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LookUp(module, 16, 1033), L"Hi");
    // Ids 16 to 18 share block 2; 17 is an empty entry that the walk must pass to reach 18.
    EXPECT_EQ(LookUp(module, 17, 1033), L"<missing>");
    EXPECT_EQ(LookUp(module, 18, 1033), L"Ok");

    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(module, path, 4096);
    ASSERT_GT(length, 0u);
    std::wstring file(path, length);
    EXPECT_EQ(file.substr(file.rfind(L'/') + 1), L"libzr_test_resource_module.so");
    EXPECT_EQ(file[0], L'/');

    wchar_t tiny[4];
    // A buffer that is too small gets a cut path, three characters and a terminator, and the
    // result is the buffer size, 4.
    EXPECT_EQ(GetModuleFileNameW(module, tiny, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tiny[3], L'\0');
}

// A table found in a loaded object is not used after the object is unloaded, and is found again
// when it is loaded again (wherever it lands).
TEST(LoadedModule, ResourcesGoWithTheUnloadedObject) {
    void* handle = dlopen(ZR_TEST_UNLOADABLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    HMODULE module = GetModuleHandleW(L"zr_test_unloadable_module.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LookUp(module, 16, 1033), L"Hi");
    EXPECT_EQ(LookUp(module, 18, 1033), L"Ok");
    ASSERT_EQ(dlclose(handle), 0);
    // A zero from dlclose does not prove the object is gone. RTLD_NOLOAD loads nothing and gives
    // null if the object is absent, which the next check depends on.
    ASSERT_EQ(dlopen(ZR_TEST_UNLOADABLE_MODULE, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "still loaded";
    EXPECT_EQ(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(2), 1033), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    handle = dlopen(ZR_TEST_UNLOADABLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The handle from before the unload is used again, without a new GetModuleHandleW call.
    EXPECT_EQ(LookUp(module, 16, 1033), L"Hi");
    dlclose(handle);
}

TEST(LoadedModule, ModulesWithoutResourcesAndMissingModules) {
    HMODULE platform = GetModuleHandleW(L"zr_platform.dll");
    ASSERT_NE(platform, nullptr) << "the platform library is loaded as libzr_platform.so";
    EXPECT_EQ(FindResourceExW(platform, RT_STRING, MAKEINTRESOURCEW(1), 1033), nullptr);
    // A module with no table at all gives a different error from one whose table lacks the type.
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);

    EXPECT_EQ(GetModuleHandleW(L"NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    HMODULE main_program = GetModuleHandleW(nullptr);
    ASSERT_NE(main_program, nullptr);
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(main_program, path, 4096);
    ASSERT_GT(length, 0u);
    EXPECT_NE(std::wstring(path, length).find(L"platform_tests"), std::wstring::npos);
}

}  // namespace
}  // namespace zr::platform
