/*
 * Pins the exact wording of PduError, RequestError and Response debug texts, which reach users and
 * test failure output. Function codes print as 0x plus two upper-case hex digits and coil words as
 * four, while echo values, quantities and addresses print in decimal.
 */
#include <gtest/gtest.h>

#include "quelmar/modbus/errors.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::modbus {
namespace {

using PE = PduError;
using RE = RequestError;
using A = Response;
using EC = ExceptionCode;

TEST(ErrorTexts, PduErrors) {
    // InvalidCoilValue pads to four digits, so 0xAB prints as 0x00AB; EchoMismatch takes any field
    // name and prints the sent value, then the echoed one.
    const std::pair<PduError, std::string> cases[] = {
        {PE::Empty{}, "empty PDU"},
        {PE::Truncated{2, 1}, "truncated PDU: need 2 bytes, got 1"},
        {PE::TrailingBytes{2, 3}, "trailing bytes: PDU complete at 2, got 3"},
        {PE::UnsupportedFunction{0x2B}, "unsupported function code 0x2B"},
        {PE::UnsupportedFunction{0x07}, "unsupported function code 0x07"},
        {PE::FunctionMismatch{3, 4}, "response function 0x04 does not match request 0x03"},
        {PE::ByteCountMismatch{2, 1}, "byte count 2 does not match expected 1"},
        {PE::InvalidCoilValue{0x1234}, "invalid coil value 0x1234 (must be 0x0000 or 0xFF00)"},
        {PE::InvalidCoilValue{0x00AB}, "invalid coil value 0x00AB (must be 0x0000 or 0xFF00)"},
        {PE::EchoMismatch{"coil value", 65280, 0},
         "device echo mismatch on coil value: sent 65280, device echoed 0"},
        {PE::EchoMismatch{"unit id", 17, 18},
         "device echo mismatch on unit id: sent 17, device echoed 18"},
    };
    // EXPECT_EQ carries on after a mismatch, so one wrong text does not hide the others.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(ErrorTexts, RequestErrors) {
    // QuantityOutOfRange holds the function, the quantity, then the inclusive bounds.
    // AddressOverflow holds start and quantity, and 63537 + 2000 = 65537 passes the 65536
    // addresses.
    const std::pair<RequestError, std::string> cases[] = {
        {RE::QuantityOutOfRange{3, 0, 1, 125},
         "function 0x03: quantity 0 outside spec range 1..=125"},
        {RE::QuantityOutOfRange{0x0F, 1969, 1, 1968},
         "function 0x0F: quantity 1969 outside spec range 1..=1968"},
        {RE::AddressOverflow{63537, 2000},
         "address overflow: start 63537 + quantity 2000 exceeds 65536"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(DebugText, EachVariantFieldByField) {
    // Each variant prints as its name with fields in braces. Lists print in brackets even when
    // empty, and an Exception shows its function in decimal, 16 for 0x10, with an unknown code as
    // Other(n).
    const std::pair<Response, std::string> cases[] = {
        {A::ReadCoils{{true, false}}, "ReadCoils { coils: [true, false] }"},
        {A::ReadCoils{{}}, "ReadCoils { coils: [] }"},
        {A::ReadDiscreteInputs{{true}}, "ReadDiscreteInputs { coils: [true] }"},
        {A::ReadHoldingRegisters{{1, 2}}, "ReadHoldingRegisters { values: [1, 2] }"},
        {A::ReadHoldingRegisters{{65535}}, "ReadHoldingRegisters { values: [65535] }"},
        {A::ReadInputRegisters{{}}, "ReadInputRegisters { values: [] }"},
        {A::WriteSingleCoil{5, true}, "WriteSingleCoil { addr: 5, on: true }"},
        {A::WriteSingleCoil{0, false}, "WriteSingleCoil { addr: 0, on: false }"},
        {A::WriteSingleRegister{5, 700}, "WriteSingleRegister { addr: 5, value: 700 }"},
        {A::WriteMultipleCoils{0, 3}, "WriteMultipleCoils { start: 0, qty: 3 }"},
        {A::WriteMultipleRegisters{0, 3}, "WriteMultipleRegisters { start: 0, qty: 3 }"},
        {A::Exception{3, EC::IllegalDataAddress{}},
         "Exception { function: 3, code: IllegalDataAddress }"},
        {A::Exception{3, EC::Other{7}}, "Exception { function: 3, code: Other(7) }"},
        {A::Exception{16, EC::GatewayTargetFailedToRespond{}},
         "Exception { function: 16, code: GatewayTargetFailedToRespond }"},
    };
    for (const auto& [response, text] : cases) EXPECT_EQ(response.debug_text(), text);
}

}  // namespace
}  // namespace quelmar::modbus
