/*
 * Builds Modbus TCP frames and splits them off the front of a receive buffer, and gives each
 * framing error its message. A frame is a 7-byte header followed by the PDU. decode_mbap checks
 * the header fields in order and reports either a whole frame with the byte count it used, or that
 * more bytes are needed.
 */
#include "quelmar/modbus/frame.hpp"

#include <fmt/format.h>

#include "quelmar/modbus/overloaded.hpp"
#include "wire.hpp"

namespace quelmar::modbus {

namespace {
// Transaction id, protocol id and length take two bytes each, and the unit id one.
constexpr std::size_t header_size = 7;
// Everything after the length field counts: the unit id and at least a function code, at most a
// 253-byte PDU.
constexpr std::uint16_t min_length = 2;
constexpr std::uint16_t max_length = 254;
}  // namespace

std::string FrameError::text() const {
    return std::visit(
        Overloaded{
            [](BadProtocolId e) {
                return fmt::format(
                    "MBAP protocol id 0x{:04X} (expected 0x0000) — peer is not speaking Modbus TCP",
                    e.protocol_id);
            },
            [](BadLength e) {
                // These bounds are the same as min_length and max_length.
                return fmt::format("MBAP length {} outside valid range 2..=254", e.length);
            },
            [](RtuTooShort e) {
                return fmt::format("RTU frame too short: {} bytes (minimum 4)", e.bytes);
            },
            [](RtuTooLong e) {
                return fmt::format("RTU frame too long: {} bytes (maximum 256)", e.bytes);
            },
            [](CrcMismatch e) {
                return fmt::format(
                    "CRC mismatch: wire 0x{:04X}, computed 0x{:04X} — usually wrong baud/parity "
                    "or RS-485 echo",
                    e.wire, e.computed);
            },
        },
        *this);
}

std::vector<std::uint8_t> encode_mbap(std::uint16_t transaction_id, std::uint8_t unit_id,
                                      std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> frame;
    frame.reserve(header_size + pdu.size());
    wire::put_word(frame, transaction_id);
    wire::put_word(frame, 0);
    // The length counts the unit id too, so a 5-byte PDU gives length 6 and a 12-byte frame.
    wire::put_word(frame, static_cast<std::uint16_t>(pdu.size() + 1));
    frame.push_back(unit_id);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

MbapOutcome decode_mbap(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < header_size) return MbapIncomplete{};
    const std::uint16_t protocol_id = wire::word_at(buffer, 2);
    // A bad protocol id or length is reported as soon as the header is present, without waiting
    // for the rest of the frame.
    if (protocol_id != 0) return FrameError{FrameError::BadProtocolId{protocol_id}};
    const std::uint16_t length = wire::word_at(buffer, 4);
    if (length < min_length || length > max_length) {
        return FrameError{FrameError::BadLength{length}};
    }
    // The length counts from the unit id at offset 6. For example, length 6 gives used 12 and PDU
    // bytes 7 to 11.
    const std::size_t used = std::size_t{length} + 6;
    if (buffer.size() < used) return MbapIncomplete{};
    // The unit id is byte 6 and the PDU runs from the header's end to used. A minimum length of 2
    // keeps the PDU at least one byte long.
    return MbapDecoded{
        MbapFrame{wire::word_at(buffer, 0), buffer[6],
                  std::vector<std::uint8_t>(buffer.begin() + header_size, buffer.begin() + used)},
        used};
}

}  // namespace quelmar::modbus
