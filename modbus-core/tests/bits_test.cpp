/*
 * Tests the bit and word helpers. pack_bits must place each first bit at the lowest position of
 * its byte, and unpack_bits must invert it and needs enough bytes for its count. be_words must
 * pair bytes big-endian.
 */
#include "quelmar/modbus/bits.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace quelmar::modbus {
namespace {

using test::hex;

struct PackCase {
    std::vector<bool> bits;
    std::string bytes;
};

// For CD, true at positions 0, 2, 3, 6 and 7 gives 1 + 4 + 8 + 64 + 128 = 205 = 0xCD.
const PackCase pack_cases[] = {
    {{}, ""},
    {{true}, "01"},
    {{false, true}, "02"},
    {{true, false, true, true, false, false, true, true}, "CD"},
    // The ninth bit opens a second byte at its lowest position; the rest of that byte stays 0.
    {{false, false, false, false, false, false, false, true, true}, "80 01"},
    {std::vector<bool>(16, true), "FF FF"},
    {std::vector<bool>(17, true), "FF FF 01"},
};

TEST(Bits, PackLeastSignificantBitFirstAndUnpackBack) {
    for (const auto& c : pack_cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(pack_bits(c.bits), hex(c.bytes));
        EXPECT_EQ(unpack_bits(hex(c.bytes), c.bits.size()), c.bits);
    }
}

TEST(Bits, UnpackIgnoresBitsBeyondTheCount) {
    EXPECT_EQ(unpack_bits(hex("FF"), 3), (std::vector<bool>{true, true, true}));
    // 0x05 gives true, false, true in its low three bits; the second byte is not needed and is
    // ignored.
    EXPECT_EQ(unpack_bits(hex("05 FF"), 3), (std::vector<bool>{true, false, true}));
}

TEST(Bits, UnpackRefusesTooFewBytes) {
    EXPECT_EQ(unpack_bits(hex(""), 1), std::nullopt);
    EXPECT_EQ(unpack_bits(hex("FF"), 9), std::nullopt);
    // A count of SIZE_MAX must be refused rather than overflow the byte count it needs.
    EXPECT_EQ(unpack_bits(hex("FF"), SIZE_MAX), std::nullopt);
    // A zero count needs no bytes, so it yields an empty list rather than nullopt.
    EXPECT_EQ(unpack_bits(hex(""), 0), std::vector<bool>{});
}

TEST(Bits, BeWordsPairsBytesBigEndianAndDropsAnOddByte) {
    EXPECT_EQ(be_words(hex("")), std::vector<std::uint16_t>{});
    EXPECT_EQ(be_words(hex("12")), std::vector<std::uint16_t>{});
    EXPECT_EQ(be_words(hex("12 34")), std::vector<std::uint16_t>{0x1234});
    EXPECT_EQ(be_words(hex("12 34 FF 00 AB")), (std::vector<std::uint16_t>{0x1234, 0xFF00}));
}

}  // namespace
}  // namespace quelmar::modbus
