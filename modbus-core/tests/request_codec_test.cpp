/*
 * Tests encode_request and decode_request from tables of cases. Encoding must give the exact
 * bytes, or the first limit broken, with quantity judged before the address end. Decoding must
 * give the request or the first fault in the bytes, without judging quantities or addresses. Each
 * row carries a label or its hex, which SCOPED_TRACE shows when that row fails.
 */
#include <gtest/gtest.h>

#include "quelmar/modbus/pdu.hpp"
#include "support.hpp"

namespace quelmar::modbus {
namespace {

using test::hex;
using R = Request;
using QuantityOutOfRange = RequestError::QuantityOutOfRange;
using AddressOverflow = RequestError::AddressOverflow;

// One encoding expectation: a label for the trace, the request, and the bytes or error expected.
struct EncodeCase {
    std::string name;
    Request request;
    Result<Bytes, RequestError> expected;
};

// Packs to 85 01. True at positions 0, 2 and 7 gives 1 + 4 + 128 = 0x85, and the ninth bit opens a
// second byte as 0x01.
const std::vector<bool> nine_coils{true, false, true, false, false, false, false, true, true};

// Edge rows put start plus quantity exactly on 65536 to pass and one beyond to fail: 65411 + 125 =
// 65536, while 65412 + 125 = 65537.
const EncodeCase encode_cases[] = {
    // Read limits at their exact edges: quantity first, then the end of the address space.
    {"coils ending exactly at 65536", R::ReadCoils{63536, 2000}, hex("01 F8 30 07 D0")},
    {"coils one past the end", R::ReadCoils{63537, 2000}, Err{AddressOverflow{63537, 2000}}},
    {"zero coils", R::ReadCoils{0, 0}, Err{QuantityOutOfRange{0x01, 0, 1, 2000}}},
    {"2001 coils", R::ReadCoils{0, 2001}, Err{QuantityOutOfRange{0x01, 2001, 1, 2000}}},
    {"2000 inputs", R::ReadDiscreteInputs{0, 2000}, hex("02 00 00 07 D0")},
    {"2001 inputs", R::ReadDiscreteInputs{0, 2001}, Err{QuantityOutOfRange{0x02, 2001, 1, 2000}}},
    {"zero holding", R::ReadHoldingRegisters{0, 0}, Err{QuantityOutOfRange{0x03, 0, 1, 125}}},
    {"both limits broken reports quantity", R::ReadHoldingRegisters{65500, 126},
     Err{QuantityOutOfRange{0x03, 126, 1, 125}}},
    {"holding ending exactly at 65536", R::ReadHoldingRegisters{65411, 125}, hex("03 FF 83 00 7D")},
    {"holding one past the end", R::ReadHoldingRegisters{65412, 125},
     Err{AddressOverflow{65412, 125}}},
    {"one input register at the top", R::ReadInputRegisters{65535, 1}, hex("04 FF FF 00 01")},
    {"126 input registers", R::ReadInputRegisters{0, 126},
     Err{QuantityOutOfRange{0x04, 126, 1, 125}}},
    // Single writes have no limit at all.
    {"coil on at 0", R::WriteSingleCoil{0, true}, hex("05 00 00 FF 00")},
    {"coil off at the top", R::WriteSingleCoil{65535, false}, hex("05 FF FF 00 00")},
    {"register", R::WriteSingleRegister{65535, 0x1234}, hex("06 FF FF 12 34")},
    {"nine coils", R::WriteMultipleCoils{100, nine_coils}, hex("0F 00 64 00 09 02 85 01")},
    {"no coils", R::WriteMultipleCoils{0, {}}, Err{QuantityOutOfRange{0x0F, 0, 1, 1968}}},
    {"1969 coils", R::WriteMultipleCoils{0, std::vector<bool>(1969)},
     Err{QuantityOutOfRange{0x0F, 1969, 1, 1968}}},
    {"65537 coils report the low 16 bits", R::WriteMultipleCoils{0, std::vector<bool>(65537)},
     Err{QuantityOutOfRange{0x0F, 1, 1, 1968}}},
    {"coils one past the end", R::WriteMultipleCoils{63569, std::vector<bool>(1968)},
     Err{AddressOverflow{63569, 1968}}},
    {"two registers", R::WriteMultipleRegisters{1, {0x1234, 0xABCD}},
     hex("10 00 01 00 02 04 12 34 AB CD")},
    {"no registers", R::WriteMultipleRegisters{7, {}}, Err{QuantityOutOfRange{0x10, 0, 1, 123}}},
    {"124 registers", R::WriteMultipleRegisters{0, std::vector<std::uint16_t>(124)},
     Err{QuantityOutOfRange{0x10, 124, 1, 123}}},
    {"registers one past the end",
     R::WriteMultipleRegisters{65414, std::vector<std::uint16_t>(123)},
     Err{AddressOverflow{65414, 123}}},
};

TEST(EncodeRequest, BytesOrTheLimitBroken) {
    for (const auto& c : encode_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_request(c.request), c.expected);
    }
}

// At the top limits both writes carry 246 data bytes: 1968 coils pack to 1968 / 8 = 246 and 123
// registers take 2 × 123 = 246. Each block ends exactly at 65536 (63568 + 1968 and 65413 + 123).
// Byte 5 is the byte count, and the last byte is the low byte of 0xBEEF.
TEST(EncodeRequest, LargestMultipleWritesFitTheirByteCount) {
    const auto coils = encode_request(R::WriteMultipleCoils{63568, std::vector<bool>(1968, true)});
    ASSERT_TRUE(coils.ok());
    EXPECT_EQ(coils->size(), 6u + 246);
    EXPECT_EQ((*coils)[5], 246);

    const auto registers =
        encode_request(R::WriteMultipleRegisters{65413, std::vector<std::uint16_t>(123, 0xBEEF)});
    ASSERT_TRUE(registers.ok());
    EXPECT_EQ(registers->size(), 6u + 246);
    EXPECT_EQ((*registers)[5], 246);
    EXPECT_EQ(registers->back(), 0xEF);
}

using PE = PduError;

// One decoding expectation: the PDU in hex and the request or PduError expected.
struct DecodeCase {
    std::string pdu;
    Result<Request, PduError> expected;
};

// Truncated and TrailingBytes give the length expected, then the length seen. For multiple writes
// the expected length is 6 plus the byte count, so nine coils give 6 + 2 = 8. The FD row shows
// that bits beyond the quantity are ignored: 0xFD's low three bits are 1, 0, 1. A function byte
// with the 0x80 bit set is unsupported in a request.
const DecodeCase decode_cases[] = {
    {"", Err{PE::Empty{}}},
    {"01 00 00 00 0A", R{R::ReadCoils{0, 10}}},
    {"02 12 34 56 78", R{R::ReadDiscreteInputs{0x1234, 0x5678}}},
    // Quantities and addresses are left for the slave to judge.
    {"03 FF FF FF FF", R{R::ReadHoldingRegisters{65535, 65535}}},
    {"04 00 00 00 00", R{R::ReadInputRegisters{0, 0}}},
    {"06 00 01 AB CD", R{R::WriteSingleRegister{1, 0xABCD}}},
    {"03", Err{PE::Truncated{5, 1}}},
    {"03 00 00 00", Err{PE::Truncated{5, 4}}},
    {"03 00 00 00 0A 00", Err{PE::TrailingBytes{5, 6}}},
    {"06 00 01 AB", Err{PE::Truncated{5, 4}}},
    {"05 00 0A FF 00", R{R::WriteSingleCoil{10, true}}},
    {"05 00 0A 00 00", R{R::WriteSingleCoil{10, false}}},
    {"05 00 0A 12 34", Err{PE::InvalidCoilValue{0x1234}}},
    {"05 00 0A 00 FF", Err{PE::InvalidCoilValue{0x00FF}}},
    {"05 00 0A FF", Err{PE::Truncated{5, 4}}},
    {"05 00 0A 12 34 00", Err{PE::TrailingBytes{5, 6}}},
    {"0F 00 00 00 00 00", R{R::WriteMultipleCoils{0, {}}}},
    {"0F 00 64 00 09 02 85 01", R{R::WriteMultipleCoils{100, nine_coils}}},
    {"0F 00 00 00 03 01 FD", R{R::WriteMultipleCoils{0, {true, false, true}}}},
    {"0F 00 00 00", Err{PE::Truncated{6, 4}}},
    {"0F 00 00 00 00", Err{PE::Truncated{6, 5}}},
    {"0F 00 64 00 09 01 85", Err{PE::ByteCountMismatch{1, 2}}},
    {"0F 00 64 00 09 02 85", Err{PE::Truncated{8, 7}}},
    {"0F 00 64 00 09 02 85 01 00", Err{PE::TrailingBytes{8, 9}}},
    {"10 00 05 00 02 04 12 34 AB CD", R{R::WriteMultipleRegisters{5, {0x1234, 0xABCD}}}},
    {"10 00 00 00 00 00", R{R::WriteMultipleRegisters{0, {}}}},
    {"10 00 00 00 02 03", Err{PE::ByteCountMismatch{3, 4}}},
    {"10 00 00 00 02 04 12 34 AB", Err{PE::Truncated{10, 9}}},
    // A quantity whose byte count cannot fit one byte can never match.
    {"10 00 00 FF FF FE", Err{PE::ByteCountMismatch{254, 131070}}},
    {"2B 0E", Err{PE::UnsupportedFunction{0x2B}}},
    {"00", Err{PE::UnsupportedFunction{0x00}}},
    {"07 00 00 00 01", Err{PE::UnsupportedFunction{0x07}}},
    {"0E", Err{PE::UnsupportedFunction{0x0E}}},
    {"11 00", Err{PE::UnsupportedFunction{0x11}}},
    {"83 00 00 00 01", Err{PE::UnsupportedFunction{0x83}}},
    {"FF", Err{PE::UnsupportedFunction{0xFF}}},
};

// Each PDU is decoded alone and compared with its expected request or error.
TEST(DecodeRequest, RequestOrTheFirstFault) {
    for (const auto& c : decode_cases) {
        SCOPED_TRACE(c.pdu);
        EXPECT_EQ(decode_request(hex(c.pdu)), c.expected);
    }
}

}  // namespace
}  // namespace quelmar::modbus
