/*
 * Checks the table of processor family names and the lookup by family byte: the codes are unique
 * and fit a byte, and bytes without a name of their own read as "Unknown".
 */
#include "inventory/family_names.h"

#include <gtest/gtest.h>

#include <set>

#include "module/resources.h"

namespace zr::inventory {
namespace {

class FamilyNames : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, since the names need the module's resources.
    static void SetUpTestSuite() { zr::module::RegisterModuleResourcesForTests(); }
};

TEST_F(FamilyNames, TheTableHas160UniqueCodes) {
    std::set<std::uint32_t> codes;
    for (const FamilyNameEntry& e : FamilyNameTable()) {
        EXPECT_TRUE(codes.insert(e.code).second) << e.code;
        // The lookup takes a byte, so a row with a larger code could never be reached. With 160
        // codes, 96 of the 256 byte values have no row.
        EXPECT_LE(e.code, 0xFFu);
    }
    EXPECT_EQ(codes.size(), 160u);
}

TEST_F(FamilyNames, NamesByFamilyByte) {
    struct Case {
        std::uint8_t family;
        const wchar_t* name;
    };
    const Case cases[] = {
        {0xB3, L"Intel(R) Xeon(TM) Processor"},
        {0x02, L"Unknown"},
        {0x00, L"Unknown"},
        {0x16, L"Unknown"},
        {0xFE, L"Unknown"},
        {0xFF, L"Unknown"},
        {0x2C, L"Unknown"},
        {0xBE, L"Unknown"},
        {0x85, L"AMD Sempron\u2122 Processor Family"},
        {0x1E, L"AMD2900 Family"},
        {0x58, L"UltraSPARC IIII"},
        {0x61, L"68X86ProcessorChip"},
        {0xCC, L"z/Architectur base"},
        {0x30, L"Alpha family"},
        {0x35, L"Alpha 21164a"},
        {0x37, L"Alpha 21364"},
        {0x90, L"PA-RISC family"},
        {0x93, L"PA-RISC 7300LC"},
        {0x96, L"PA-RISC 7100"},
        {0xFB, L"i960"},
        {0x01, L"Other"},
    };
    for (const Case& c : cases) {
        // A std::uint8_t would be streamed as a character; as an int it prints as a hex number.
        SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << int{c.family});
        EXPECT_EQ(ProcessorFamilyName(c.family), c.name);
    }
}

}  // namespace
}  // namespace zr::inventory
