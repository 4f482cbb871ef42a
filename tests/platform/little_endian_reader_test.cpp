#include "platform/little_endian_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace zr::platform {
namespace {

// Every field that reaches past the end is absent, one byte short included; an offset past the
// end (even one that would wrap offset + count) reads nothing.
TEST(LittleEndianReader, FieldsAreReadLowByteFirstAndNeverPastTheEnd) {
    const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05};
    const LittleEndianReader reader(bytes);
    EXPECT_EQ(reader.U8(4), 0x05);
    EXPECT_EQ(reader.U16(0), 0x0201);
    EXPECT_EQ(reader.U16(3), 0x0504);
    EXPECT_EQ(reader.U32(1), 0x05040302u);
    EXPECT_EQ(reader.U8(5), std::nullopt);
    EXPECT_EQ(reader.U16(4), std::nullopt);
    EXPECT_EQ(reader.U32(2), std::nullopt);
    EXPECT_EQ(reader.U32(static_cast<std::size_t>(-2)), std::nullopt);
    EXPECT_FALSE(reader.Has(6, 0));
    EXPECT_TRUE(reader.Has(5, 0));
    EXPECT_EQ(LittleEndianReader({}).U8(0), std::nullopt);
}

}  // namespace
}  // namespace zr::platform
