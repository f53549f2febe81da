/*
 * Checks decode_response and encode_response against fixed PDUs written as hex text. Each decode
 * case pairs the request that was sent with the reply bytes and the one outcome expected. That
 * outcome is either a Response or the first PduError the decoder reports. The request supplies the
 * function code to match, the quantity that fixes the expected byte count, and the address and
 * value a write must echo. Encode cases run the other way, from each Response variant to its
 * bytes, and a last test checks the largest reads against the one-byte count field.
 */
#include <gtest/gtest.h>

#include "quelmar/modbus/pdu.hpp"
#include "support.hpp"

namespace quelmar::modbus {
namespace {

using test::hex;
using R = Request;
using A = Response;
using PE = PduError;
using EC = ExceptionCode;

// One decode expectation: pdu is hex text for test::hex, and expected holds either the decoded
// reply or the error.
struct DecodeCase {
    Request sent;
    std::string pdu;
    Result<Response, PduError> expected;
};

// Nine bits that need two bytes on the wire: 0x85 carries bits 0 to 7, lowest bit first
// (1,0,1,0,0,0,0,1), and 0x01 carries the ninth.
const std::vector<bool> nine_coils{true, false, true, false, false, false, false, true, true};

// Truncated and TrailingBytes hold the needed length, then the length received. A read's byte
// count decides its needed length, so "03 04 00 01 00" needs 2 + 4 = 6 and reports Truncated{6,
// 5}. ByteCountMismatch holds the received count, then the one the request implies: eight coils
// fit in one byte, so "01 02 FF FF" gives {2, 1}. A coil echo of 12 34 is reported as an echo
// mismatch with the raw word, and an exception for any other function is a FunctionMismatch.
const DecodeCase decode_cases[] = {
    {R::ReadHoldingRegisters{0, 2}, "", Err{PE::Empty{}}},
    // Exception replies: exactly two bytes, any code byte.
    {R::ReadHoldingRegisters{0, 2}, "83 02", A{A::Exception{3, EC::IllegalDataAddress{}}}},
    {R::ReadHoldingRegisters{0, 2}, "83", Err{PE::Truncated{2, 1}}},
    {R::ReadHoldingRegisters{0, 2}, "83 02 00", Err{PE::TrailingBytes{2, 3}}},
    {R::ReadHoldingRegisters{0, 2}, "83 07", A{A::Exception{3, EC::Other{7}}}},
    {R::ReadHoldingRegisters{0, 2}, "83 09", A{A::Exception{3, EC::Other{9}}}},
    {R::WriteMultipleRegisters{0, {1}}, "90 0B",
     A{A::Exception{0x10, EC::GatewayTargetFailedToRespond{}}}},
    // A reply for another function, or an exception for another function.
    {R::ReadHoldingRegisters{0, 2}, "04 04 00 01 00 02", Err{PE::FunctionMismatch{3, 4}}},
    {R::ReadHoldingRegisters{0, 2}, "84 02", Err{PE::FunctionMismatch{3, 0x84}}},
    {R::ReadCoils{0, 8}, "81", Err{PE::Truncated{2, 1}}},
    // Reads: byte count first, then the length it implies.
    {R::ReadHoldingRegisters{0, 2}, "03 04 00 01 00 02", A{A::ReadHoldingRegisters{{1, 2}}}},
    {R::ReadHoldingRegisters{0, 2}, "03", Err{PE::Truncated{2, 1}}},
    {R::ReadHoldingRegisters{0, 2}, "03 02 00 01", Err{PE::ByteCountMismatch{2, 4}}},
    {R::ReadHoldingRegisters{0, 2}, "03 04 00 01 00", Err{PE::Truncated{6, 5}}},
    {R::ReadHoldingRegisters{0, 2}, "03 04 00 01 00 02 00", Err{PE::TrailingBytes{6, 7}}},
    {R::ReadInputRegisters{9, 1}, "04 02 FF FF", A{A::ReadInputRegisters{{65535}}}},
    {R::ReadCoils{0, 8}, "01 02 FF FF", Err{PE::ByteCountMismatch{2, 1}}},
    {R::ReadCoils{0, 8}, "01 01", Err{PE::Truncated{3, 2}}},
    {R::ReadCoils{0, 8}, "01 01 81",
     A{A::ReadCoils{{true, false, false, false, false, false, false, true}}}},
    {R::ReadCoils{0, 3}, "01 01 FD", A{A::ReadCoils{{true, false, true}}}},
    {R::ReadDiscreteInputs{0, 9}, "02 02 85 01", A{A::ReadDiscreteInputs{nine_coils}}},
    {R::ReadDiscreteInputs{0, 9}, "01 02 85 01", Err{PE::FunctionMismatch{2, 1}}},
    // Single writes: exactly five bytes echoing address and value.
    {R::WriteSingleCoil{10, true}, "05 00 0A FF 00", A{A::WriteSingleCoil{10, true}}},
    {R::WriteSingleCoil{10, false}, "05 00 0A 00 00", A{A::WriteSingleCoil{10, false}}},
    {R::WriteSingleCoil{10, true}, "05 00 0A 00 00", Err{PE::EchoMismatch{"coil value", 65280, 0}}},
    {R::WriteSingleCoil{10, false}, "05 00 0A 12 34",
     Err{PE::EchoMismatch{"coil value", 0, 0x1234}}},
    {R::WriteSingleCoil{10, true}, "05 00 0B FF 00", Err{PE::EchoMismatch{"address", 10, 11}}},
    {R::WriteSingleCoil{10, true}, "05 00 0A FF", Err{PE::Truncated{5, 4}}},
    {R::WriteSingleCoil{10, true}, "05 00 0A FF 00 00", Err{PE::TrailingBytes{5, 6}}},
    {R::WriteSingleRegister{1, 700}, "06 00 01 02 BC", A{A::WriteSingleRegister{1, 700}}},
    {R::WriteSingleRegister{1, 700}, "06 00 01 02 BD",
     Err{PE::EchoMismatch{"register value", 700, 701}}},
    {R::WriteSingleRegister{1, 700}, "06 00 02 02 BC", Err{PE::EchoMismatch{"address", 1, 2}}},
    // Multiple writes echo start and quantity.
    {R::WriteMultipleCoils{100, nine_coils}, "0F 00 64 00 09", A{A::WriteMultipleCoils{100, 9}}},
    {R::WriteMultipleCoils{100, nine_coils}, "0F 00 65 00 09",
     Err{PE::EchoMismatch{"start address", 100, 101}}},
    {R::WriteMultipleCoils{100, nine_coils}, "0F 00 64 00 08",
     Err{PE::EchoMismatch{"quantity", 9, 8}}},
    {R::WriteMultipleRegisters{0, {1, 2, 3}}, "10 00 00 00 03", A{A::WriteMultipleRegisters{0, 3}}},
    {R::WriteMultipleRegisters{0, {1, 2, 3}}, "10 00 00 00 03 00", Err{PE::TrailingBytes{5, 6}}},
    {R::WriteMultipleRegisters{0, {1, 2, 3}}, "10 00 00", Err{PE::Truncated{5, 3}}},
};

// SCOPED_TRACE tags each failure with its PDU text, since all cases share one test body.
TEST(DecodeResponse, ResponseOrTheFirstFault) {
    for (const auto& c : decode_cases) {
        SCOPED_TRACE(c.pdu);
        EXPECT_EQ(decode_response(c.sent, hex(c.pdu)), c.expected);
    }
}

struct EncodeCase {
    Response response;
    std::string pdu;
};

// Multi-byte fields are big-endian, as 0x0102 and 0x0304 show, and an exception's first byte is
// its function code with 0x80 set, so 0x2B becomes 0xAB; a true coil is written FF 00 and a false
// one 00 00.
const EncodeCase encode_cases[] = {
    {A::ReadCoils{nine_coils}, "01 02 85 01"},
    {A::ReadDiscreteInputs{{}}, "02 00"},
    {A::ReadHoldingRegisters{{1, 0xABCD}}, "03 04 00 01 AB CD"},
    {A::ReadInputRegisters{{}}, "04 00"},
    {A::WriteSingleCoil{5, true}, "05 00 05 FF 00"},
    {A::WriteSingleCoil{5, false}, "05 00 05 00 00"},
    {A::WriteSingleRegister{5, 700}, "06 00 05 02 BC"},
    {A::WriteMultipleCoils{0, 3}, "0F 00 00 00 03"},
    {A::WriteMultipleRegisters{0x0102, 0x0304}, "10 01 02 03 04"},
    {A::Exception{3, EC::IllegalDataAddress{}}, "83 02"},
    {A::Exception{3, EC::Other{7}}, "83 07"},
    {A::Exception{0x2B, EC::IllegalFunction{}}, "AB 01"},
};

TEST(EncodeResponse, WritesEachVariant) {
    for (const auto& c : encode_cases) {
        SCOPED_TRACE(c.pdu);
        EXPECT_EQ(encode_response(c.response), hex(c.pdu));
    }
}

// 2000 coils pack into 2000 / 8 = 250 bytes and 125 registers into 125 * 2 = 250, so the count
// byte reaches 250 without overflowing and the PDU is function, count, then data.
TEST(EncodeResponse, LargestReadsFitTheirByteCount) {
    const Bytes coils = encode_response(A::ReadCoils{std::vector<bool>(2000, true)});
    EXPECT_EQ(coils.size(), 2u + 250);
    EXPECT_EQ(coils[1], 250);
    const Bytes registers = encode_response(A::ReadInputRegisters{std::vector<std::uint16_t>(125)});
    EXPECT_EQ(registers.size(), 2u + 250);
    EXPECT_EQ(registers[1], 250);
}

}  // namespace
}  // namespace quelmar::modbus
