/*
 * Declares the two failure types of the PDU layer: PduError, for a reply or request whose bytes
 * cannot be decoded, and RequestError, for a request refused before anything is sent. Each is a
 * std::variant subclass whose alternatives are small structs with defaulted equality, so whole
 * errors and the Results holding them compare by value. The inherited variant constructors let an
 * alternative struct convert straight into its class. The member aliases let callers write
 * PduError::Truncated{...}. text() turns whichever alternative is held into a one-line message.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quelmar::modbus {

namespace pdu_errors {
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct Truncated {
    // Byte counts: what the PDU would need to be complete, against what arrived.
    std::uint64_t need;
    std::uint64_t got;
    bool operator==(const Truncated&) const = default;
};
struct TrailingBytes {
    // The length at which the PDU was already whole, against the length received.
    std::uint64_t complete_at;
    std::uint64_t got;
    bool operator==(const TrailingBytes&) const = default;
};
struct UnsupportedFunction {
    std::uint8_t function;
    bool operator==(const UnsupportedFunction&) const = default;
};
struct FunctionMismatch {
    // Plain function codes; the message prints the response first.
    std::uint8_t request;
    std::uint8_t response;
    bool operator==(const FunctionMismatch&) const = default;
};
struct ByteCountMismatch {
    std::uint64_t got;
    std::uint64_t expected;
    bool operator==(const ByteCountMismatch&) const = default;
};
struct InvalidCoilValue {
    // The raw 16-bit word received; its message names 0x0000 and 0xFF00 as the only accepted
    // values.
    std::uint16_t value;
    bool operator==(const InvalidCoilValue&) const = default;
};
struct EchoMismatch {
    // Always one of the fixed field names ("address", "coil value", "register value",
    // "start address", "quantity", "unit id"), so a view of a literal is enough.
    std::string_view field;
    // The value carried in the request, against the value the device sent back.
    std::uint16_t sent;
    std::uint16_t echoed;
    bool operator==(const EchoMismatch&) const = default;
};
}  // namespace pdu_errors

// Why a PDU could not be decoded.
class PduError : public std::variant<pdu_errors::Empty, pdu_errors::Truncated,
                                     pdu_errors::TrailingBytes, pdu_errors::UnsupportedFunction,
                                     pdu_errors::FunctionMismatch, pdu_errors::ByteCountMismatch,
                                     pdu_errors::InvalidCoilValue, pdu_errors::EchoMismatch> {
  public:
    using Empty = pdu_errors::Empty;
    using Truncated = pdu_errors::Truncated;
    using TrailingBytes = pdu_errors::TrailingBytes;
    using UnsupportedFunction = pdu_errors::UnsupportedFunction;
    using FunctionMismatch = pdu_errors::FunctionMismatch;
    using ByteCountMismatch = pdu_errors::ByteCountMismatch;
    using InvalidCoilValue = pdu_errors::InvalidCoilValue;
    using EchoMismatch = pdu_errors::EchoMismatch;

    using variant::variant;

    std::string text() const;
    bool operator==(const PduError&) const = default;
};

namespace request_errors {
struct QuantityOutOfRange {
    // The quantity asked for and the inclusive bounds it fell outside.
    std::uint8_t function;
    std::uint16_t qty;
    std::uint16_t min;
    std::uint16_t max;
    bool operator==(const QuantityOutOfRange&) const = default;
};
struct AddressOverflow {
    // A start and quantity whose sum passes 65536.
    std::uint16_t start;
    std::uint16_t qty;
    bool operator==(const AddressOverflow&) const = default;
};
}  // namespace request_errors

// Why a request was refused before anything was sent.
class RequestError
    : public std::variant<request_errors::QuantityOutOfRange, request_errors::AddressOverflow> {
  public:
    using QuantityOutOfRange = request_errors::QuantityOutOfRange;
    using AddressOverflow = request_errors::AddressOverflow;

    using variant::variant;

    std::string text() const;
    bool operator==(const RequestError&) const = default;
};

}  // namespace quelmar::modbus
