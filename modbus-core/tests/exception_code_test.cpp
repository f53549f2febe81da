/*
 * Tests ExceptionCode's mapping between wire bytes and variants. Each named byte must map to its
 * variant, name and text and back again. Any other byte becomes Other holding that same byte. All
 * 256 bytes must survive from_wire followed by wire_code unchanged.
 */
#include "quelmar/modbus/exception_code.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelmar::modbus {
namespace {

// One named code: its wire byte, its variant, its short name and its human-readable text.
struct NamedCode {
    std::uint8_t wire;
    ExceptionCode code;
    std::string name;
    std::string text;
};

const NamedCode named_codes[] = {
    {0x01, ExceptionCode::IllegalFunction{}, "IllegalFunction",
     "ILLEGAL FUNCTION — the device does not support this function code"},
    {0x02, ExceptionCode::IllegalDataAddress{}, "IllegalDataAddress",
     "ILLEGAL DATA ADDRESS — the requested address range does not exist on the device"},
    {0x03, ExceptionCode::IllegalDataValue{}, "IllegalDataValue",
     "ILLEGAL DATA VALUE — a quantity or value in the request is outside what the device "
     "accepts"},
    {0x04, ExceptionCode::ServerDeviceFailure{}, "ServerDeviceFailure",
     "SERVER DEVICE FAILURE — the device hit an unrecoverable internal error"},
    {0x05, ExceptionCode::Acknowledge{}, "Acknowledge",
     "ACKNOWLEDGE — long-running command accepted, result not ready yet"},
    {0x06, ExceptionCode::ServerDeviceBusy{}, "ServerDeviceBusy",
     "SERVER DEVICE BUSY — retry the request later"},
    {0x08, ExceptionCode::MemoryParityError{}, "MemoryParityError",
     "MEMORY PARITY ERROR — device-side memory consistency failure"},
    {0x0A, ExceptionCode::GatewayPathUnavailable{}, "GatewayPathUnavailable",
     "GATEWAY PATH UNAVAILABLE — gateway could not route to the target unit id"},
    {0x0B, ExceptionCode::GatewayTargetFailedToRespond{}, "GatewayTargetFailedToRespond",
     "GATEWAY TARGET FAILED TO RESPOND — no response behind the gateway (wrong unit id?)"},
};

// Text shared by every Other code, whatever its byte.
const std::string non_standard =
    "Non-standard exception code (not defined by the Modbus specification)";

TEST(ExceptionCode, NamedCodesMapBothWaysWithTheirTexts) {
    for (const auto& c : named_codes) {
        SCOPED_TRACE(c.name);
        // Both directions are checked, so a byte mapped to the wrong variant fails even if its
        // text matches.
        EXPECT_EQ(ExceptionCode::from_wire(c.wire), c.code);
        EXPECT_EQ(c.code.wire_code(), c.wire);
        EXPECT_EQ(c.code.name(), c.name);
        EXPECT_EQ(c.code.text(), c.text);
    }
}

TEST(ExceptionCode, UnnamedBytesBecomeOtherAndComeBackUnchanged) {
    // Bytes in the gaps between named codes and at both ends of the byte range, including ones
    // with the 0x80 bit set.
    for (int wire : {0x00, 0x07, 0x09, 0x0C, 0x7F, 0x80, 0xFF}) {
        SCOPED_TRACE(wire);
        const auto code = ExceptionCode::from_wire(static_cast<std::uint8_t>(wire));
        EXPECT_EQ(code, ExceptionCode{ExceptionCode::Other{static_cast<std::uint8_t>(wire)}});
        EXPECT_EQ(code.wire_code(), wire);
        EXPECT_EQ(code.text(), non_standard);
        // The name shows the byte in decimal; 0x7F gives "Other(127)".
        EXPECT_EQ(code.name(), "Other(" + std::to_string(wire) + ")");
    }
}

// Sweeps 0 through 255, so no byte is lost or changed on the way through.
TEST(ExceptionCode, EveryByteSurvivesTheRoundTrip) {
    for (int wire = 0; wire <= 0xFF; ++wire) {
        EXPECT_EQ(ExceptionCode::from_wire(static_cast<std::uint8_t>(wire)).wire_code(), wire);
    }
}

}  // namespace
}  // namespace quelmar::modbus
