/*
 * Gives the user-facing message of each PduError and RequestError alternative. Each text() visits
 * the held alternative and formats its fields with fmt. Byte-sized codes are printed as two
 * uppercase hex digits and coil words as four.
 */
#include "quelmar/modbus/errors.hpp"

#include <fmt/format.h>

#include "quelmar/modbus/overloaded.hpp"

namespace quelmar::modbus {

// Every lambda returns std::string, so the visit has a single result type.
std::string PduError::text() const {
    return std::visit(
        Overloaded{
            [](Empty) -> std::string { return "empty PDU"; },
            [](Truncated e) {
                return fmt::format("truncated PDU: need {} bytes, got {}", e.need, e.got);
            },
            [](TrailingBytes e) {
                return fmt::format("trailing bytes: PDU complete at {}, got {}", e.complete_at,
                                   e.got);
            },
            [](UnsupportedFunction e) {
                return fmt::format("unsupported function code 0x{:02X}", e.function);
            },
            [](FunctionMismatch e) {
                // The response code comes first, the reverse of the field order.
                return fmt::format("response function 0x{:02X} does not match request 0x{:02X}",
                                   e.response, e.request);
            },
            [](ByteCountMismatch e) {
                return fmt::format("byte count {} does not match expected {}", e.got, e.expected);
            },
            [](InvalidCoilValue e) {
                return fmt::format("invalid coil value 0x{:04X} (must be 0x0000 or 0xFF00)",
                                   e.value);
            },
            [](EchoMismatch e) {
                return fmt::format("device echo mismatch on {}: sent {}, device echoed {}", e.field,
                                   e.sent, e.echoed);
            },
        },
        *this);
}

std::string RequestError::text() const {
    return std::visit(
        Overloaded{
            [](QuantityOutOfRange e) {
                // The "..=" range is inclusive. For example, function 3, quantity 200 and bounds 1
                // and 125 give "function 0x03: quantity 200 outside spec range 1..=125".
                return fmt::format("function 0x{:02X}: quantity {} outside spec range {}..={}",
                                   e.function, e.qty, e.min, e.max);
            },
            [](AddressOverflow e) {
                // For example, start 65000 with quantity 600 reaches 65600, which passes 65536.
                return fmt::format("address overflow: start {} + quantity {} exceeds 65536",
                                   e.start, e.qty);
            },
        },
        *this);
}

}  // namespace quelmar::modbus
