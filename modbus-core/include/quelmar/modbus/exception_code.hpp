#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quelmar::modbus {

namespace exception_codes {
struct IllegalFunction {
    bool operator==(const IllegalFunction&) const = default;
};
struct IllegalDataAddress {
    bool operator==(const IllegalDataAddress&) const = default;
};
struct IllegalDataValue {
    bool operator==(const IllegalDataValue&) const = default;
};
struct ServerDeviceFailure {
    bool operator==(const ServerDeviceFailure&) const = default;
};
struct Acknowledge {
    bool operator==(const Acknowledge&) const = default;
};
struct ServerDeviceBusy {
    bool operator==(const ServerDeviceBusy&) const = default;
};
struct MemoryParityError {
    bool operator==(const MemoryParityError&) const = default;
};
struct GatewayPathUnavailable {
    bool operator==(const GatewayPathUnavailable&) const = default;
};
struct GatewayTargetFailedToRespond {
    bool operator==(const GatewayTargetFailedToRespond&) const = default;
};
// A code byte that has no name; kept as received so it can be shown and sent back unchanged.
struct Other {
    std::uint8_t code;
    bool operator==(const Other&) const = default;
};
}  // namespace exception_codes

// The code byte of a Modbus exception response.
class ExceptionCode
    : public std::variant<exception_codes::IllegalFunction, exception_codes::IllegalDataAddress,
                          exception_codes::IllegalDataValue, exception_codes::ServerDeviceFailure,
                          exception_codes::Acknowledge, exception_codes::ServerDeviceBusy,
                          exception_codes::MemoryParityError,
                          exception_codes::GatewayPathUnavailable,
                          exception_codes::GatewayTargetFailedToRespond, exception_codes::Other> {
  public:
    using IllegalFunction = exception_codes::IllegalFunction;
    using IllegalDataAddress = exception_codes::IllegalDataAddress;
    using IllegalDataValue = exception_codes::IllegalDataValue;
    using ServerDeviceFailure = exception_codes::ServerDeviceFailure;
    using Acknowledge = exception_codes::Acknowledge;
    using ServerDeviceBusy = exception_codes::ServerDeviceBusy;
    using MemoryParityError = exception_codes::MemoryParityError;
    using GatewayPathUnavailable = exception_codes::GatewayPathUnavailable;
    using GatewayTargetFailedToRespond = exception_codes::GatewayTargetFailedToRespond;
    using Other = exception_codes::Other;

    using variant::variant;

    static ExceptionCode from_wire(std::uint8_t code);
    std::uint8_t wire_code() const;
    // The one-line explanation shown to the user.
    std::string_view text() const;
    // The variant's name as written in diagnostics; Other carries its byte, e.g. "Other(7)".
    std::string name() const;

    bool operator==(const ExceptionCode&) const = default;
};

}  // namespace quelmar::modbus
