/*
 * Tests Modbus TCP framing. decode_mbap looks only at the front of a buffer and reports a complete
 * frame with the bytes it used, a need for more bytes, or a bad header. encode_mbap writes the
 * seven-byte header before the PDU. The caller owns the buffer and drops the used bytes after each
 * frame. The text of every FrameError variant is checked last.
 */
#include "quelmar/modbus/frame.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace quelmar::modbus {
namespace {

using test::hex;
using FE = FrameError;

// Builds the expected success outcome: the decoded frame and the number of buffer bytes it took.
MbapOutcome frame(std::uint16_t transaction_id, std::uint8_t unit_id, const std::string& pdu,
                  std::size_t used) {
    return MbapDecoded{MbapFrame{transaction_id, unit_id, hex(pdu)}, used};
}

struct DecodeCase {
    std::string buffer;
    MbapOutcome expected;
};

// The header is transaction id, protocol id, length and unit id. The length counts the unit id
// plus the PDU, so length 6 means 6 + 6 = 12 bytes used and length 2 means 8. A length outside
// 2..254 fails as soon as the header is whole. Length 0x00FE is valid, so a buffer holding only
// its header is just incomplete.
const DecodeCase decode_cases[] = {
    {"", MbapIncomplete{}},
    {"00 01 00 00 00 06", MbapIncomplete{}},
    // A wrong protocol id is not judged before the whole header is there.
    {"00 01 00 01 00 06", MbapIncomplete{}},
    {"00 01 00 00 00 06 01", MbapIncomplete{}},
    {"00 01 00 00 00 06 01 03 00 00 00", MbapIncomplete{}},
    {"00 01 00 00 00 06 01 03 00 00 00 0A", frame(1, 1, "03 00 00 00 0A", 12)},
    {"FF FE 00 00 00 02 F7 2B", frame(0xFFFE, 0xF7, "2B", 8)},
    // The protocol id is judged before the length.
    {"00 01 00 01 00 06 01", FE::BadProtocolId{0x0001}},
    {"00 01 AB CD 00 00 01", FE::BadProtocolId{0xABCD}},
    {"00 01 00 00 00 01 01", FE::BadLength{1}},
    {"00 01 00 00 00 00 01", FE::BadLength{0}},
    {"00 01 00 00 00 FF 01", FE::BadLength{255}},
    {"00 01 00 00 FF FF 01", FE::BadLength{65535}},
    {"00 01 00 00 00 FE 01", MbapIncomplete{}},
};

TEST(DecodeMbap, OutcomeOfTheBytesAtTheFront) {
    for (const auto& c : decode_cases) {
        SCOPED_TRACE(c.buffer);
        EXPECT_EQ(decode_mbap(hex(c.buffer)), c.expected);
    }
}

// 254 is the largest accepted length: the 6 bytes before the unit id plus 254 give 260 bytes, of
// which 253 are PDU.
TEST(DecodeMbap, LongestFrameUsesAll260Bytes) {
    std::vector<std::uint8_t> buffer = hex("00 07 00 00 00 FE 09");
    buffer.resize(260, 0xAA);
    const auto outcome = decode_mbap(buffer);
    ASSERT_TRUE(std::holds_alternative<MbapDecoded>(outcome));
    const auto& decoded = std::get<MbapDecoded>(outcome);
    EXPECT_EQ(decoded.used, 260u);
    EXPECT_EQ(decoded.frame.pdu, std::vector<std::uint8_t>(253, 0xAA));
    // One byte short of the declared length makes the outcome incomplete again.
    buffer.pop_back();
    EXPECT_EQ(decode_mbap(buffer), MbapOutcome{MbapIncomplete{}});
}

TEST(DecodeMbap, SplitsFramesArrivingInPiecesAndBackToBack) {
    const auto first = encode_mbap(1, 1, hex("03 00 00 00 0A"));
    const auto second = encode_mbap(2, 9, hex("06 00 01 00 07"));
    std::vector<std::uint8_t> stream = first;
    stream.insert(stream.end(), second.begin(), second.end());

    // Every prefix shorter than the first frame asks for more bytes.
    for (std::size_t n = 0; n < first.size(); ++n) {
        // Every prefix shorter than the first frame's full size is reported as incomplete.
        EXPECT_EQ(decode_mbap(std::span(stream).first(n)), MbapOutcome{MbapIncomplete{}}) << n;
    }
    // The used count equals the first frame's encoded size, so the second frame's bytes are left
    // untouched.
    EXPECT_EQ(decode_mbap(stream), frame(1, 1, "03 00 00 00 0A", first.size()));
    // The buffer is the caller's: it drops the bytes used and asks again.
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(first.size()));
    EXPECT_EQ(decode_mbap(stream), frame(2, 9, "06 00 01 00 07", second.size()));
}

// decode_mbap never skips bytes itself, so data arriving after a bad header still yields the same
// error.
TEST(DecodeMbap, AnErrorStaysForAsLongAsItsBytesLeadTheBuffer) {
    auto buffer = hex("00 01 00 00 00 01 01");
    const MbapOutcome error = FE::BadLength{1};
    EXPECT_EQ(decode_mbap(buffer), error);
    buffer.insert(buffer.end(), {0x03, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(decode_mbap(buffer), error);
}

// The length field is the PDU size plus one for the unit id. Five PDU bytes give 6 and an empty
// PDU gives 1. A 253-byte PDU encodes to 260 bytes and decodes back whole.
TEST(EncodeMbap, HeaderThenPdu) {
    EXPECT_EQ(encode_mbap(0x1234, 17, hex("03 00 00 00 01")),
              hex("12 34 00 00 00 06 11 03 00 00 00 01"));
    EXPECT_EQ(encode_mbap(0, 0, {}), hex("00 00 00 00 00 01 00"));
    const std::vector<std::uint8_t> pdu(253, 1);
    EXPECT_EQ(decode_mbap(encode_mbap(0xFFFF, 0xFF, pdu)),
              (MbapOutcome{MbapDecoded{MbapFrame{0xFFFF, 0xFF, pdu}, 260}}));
}

TEST(FrameErrorText, EveryVariant) {
    const std::pair<FrameError, std::string> cases[] = {
        {FE::BadProtocolId{0x0001},
         "MBAP protocol id 0x0001 (expected 0x0000) — peer is not speaking Modbus TCP"},
        {FE::BadLength{255}, "MBAP length 255 outside valid range 2..=254"},
        {FE::RtuTooShort{3}, "RTU frame too short: 3 bytes (minimum 4)"},
        {FE::RtuTooLong{257}, "RTU frame too long: 257 bytes (maximum 256)"},
        {FE::CrcMismatch{0x1234, 0xABCD},
         "CRC mismatch: wire 0x1234, computed 0xABCD — usually wrong baud/parity or RS-485 echo"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace quelmar::modbus
