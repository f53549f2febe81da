/*
 * Maps exception code bytes to the ExceptionCode variant and back, and gives each code a name and
 * a user message. from_wire picks an alternative with a switch. wire_code, text and name read the
 * table row at the variant's index, which only works while the table rows follow the variant's
 * alternative order. Other sits last in the variant, has no row, and is answered from its stored
 * byte before any table lookup.
 */
#include "quelmar/modbus/exception_code.hpp"

#include <fmt/format.h>

#include <iterator>

namespace quelmar::modbus {

namespace {

// One row per named code: its byte, its diagnostic name and its message.
struct NamedCode {
    std::uint8_t wire;
    std::string_view name;
    std::string_view text;
};

// In the variant's declared order, so a code's index finds its row.
constexpr NamedCode named_codes[] = {
    {0x01, "IllegalFunction", "ILLEGAL FUNCTION — the device does not support this function code"},
    {0x02, "IllegalDataAddress",
     "ILLEGAL DATA ADDRESS — the requested address range does not exist on the device"},
    {0x03, "IllegalDataValue",
     "ILLEGAL DATA VALUE — a quantity or value in the request is outside what the device "
     "accepts"},
    {0x04, "ServerDeviceFailure",
     "SERVER DEVICE FAILURE — the device hit an unrecoverable internal error"},
    {0x05, "Acknowledge", "ACKNOWLEDGE — long-running command accepted, result not ready yet"},
    {0x06, "ServerDeviceBusy", "SERVER DEVICE BUSY — retry the request later"},
    {0x08, "MemoryParityError", "MEMORY PARITY ERROR — device-side memory consistency failure"},
    {0x0A, "GatewayPathUnavailable",
     "GATEWAY PATH UNAVAILABLE — gateway could not route to the target unit id"},
    {0x0B, "GatewayTargetFailedToRespond",
     "GATEWAY TARGET FAILED TO RESPOND — no response behind the gateway (wrong unit id?)"},
};
// This only checks the count, one row per alternative except Other; the row order is not checked.
static_assert(std::size(named_codes) + 1 == std::variant_size_v<ExceptionCode::variant>);

constexpr std::string_view non_standard_text =
    "Non-standard exception code (not defined by the Modbus specification)";

}  // namespace

// The cases use the same bytes as the table, so wire_code(from_wire(c)) == c for every c. Bytes
// 0x00, 0x07, 0x09 and anything above 0x0B become Other, for example from_wire(7) is Other{7}.
ExceptionCode ExceptionCode::from_wire(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return IllegalFunction{};
        case 0x02:
            return IllegalDataAddress{};
        case 0x03:
            return IllegalDataValue{};
        case 0x04:
            return ServerDeviceFailure{};
        case 0x05:
            return Acknowledge{};
        case 0x06:
            return ServerDeviceBusy{};
        case 0x08:
            return MemoryParityError{};
        case 0x0A:
            return GatewayPathUnavailable{};
        case 0x0B:
            return GatewayTargetFailedToRespond{};
        default:
            return Other{code};
    }
}

std::uint8_t ExceptionCode::wire_code() const {
    if (const auto* other = std::get_if<Other>(this)) return other->code;
    // Safe only after the Other check, because Other's index has no table row.
    return named_codes[index()].wire;
}

std::string_view ExceptionCode::text() const {
    if (std::holds_alternative<Other>(*this)) return non_standard_text;
    return named_codes[index()].text;
}

std::string ExceptionCode::name() const {
    // fmt prints a uint8_t as a number, giving "Other(7)" rather than a character.
    if (const auto* other = std::get_if<Other>(this)) return fmt::format("Other({})", other->code);
    return std::string(named_codes[index()].name);
}

}  // namespace quelmar::modbus
