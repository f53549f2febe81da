#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quelmar::modbus {

// One Modbus TCP frame without its MBAP bookkeeping (protocol id and length).
struct MbapFrame {
    std::uint16_t transaction_id;
    std::uint8_t unit_id;
    std::vector<std::uint8_t> pdu;
    bool operator==(const MbapFrame&) const = default;
};

namespace frame_errors {
struct BadProtocolId {
    std::uint16_t protocol_id;
    bool operator==(const BadProtocolId&) const = default;
};
struct BadLength {
    std::uint16_t length;
    bool operator==(const BadLength&) const = default;
};
struct RtuTooShort {
    std::uint64_t bytes;
    bool operator==(const RtuTooShort&) const = default;
};
struct RtuTooLong {
    std::uint64_t bytes;
    bool operator==(const RtuTooLong&) const = default;
};
struct CrcMismatch {
    std::uint16_t wire;
    std::uint16_t computed;
    bool operator==(const CrcMismatch&) const = default;
};
}  // namespace frame_errors

// A framing failure of either transport. It is final for the byte stream it came from: nothing
// here skips bytes to find the next frame.
class FrameError : public std::variant<frame_errors::BadProtocolId, frame_errors::BadLength,
                                       frame_errors::RtuTooShort, frame_errors::RtuTooLong,
                                       frame_errors::CrcMismatch> {
  public:
    using BadProtocolId = frame_errors::BadProtocolId;
    using BadLength = frame_errors::BadLength;
    using RtuTooShort = frame_errors::RtuTooShort;
    using RtuTooLong = frame_errors::RtuTooLong;
    using CrcMismatch = frame_errors::CrcMismatch;

    using variant::variant;

    std::string text() const;
    bool operator==(const FrameError&) const = default;
};

// The frame bytes: transaction id, protocol id 0, length (PDU length + 1), unit id, PDU.
std::vector<std::uint8_t> encode_mbap(std::uint16_t transaction_id, std::uint8_t unit_id,
                                      std::span<const std::uint8_t> pdu);

// The buffer does not yet hold a whole frame; nothing is wrong so far.
struct MbapIncomplete {
    bool operator==(const MbapIncomplete&) const = default;
};
// A frame split off the front of the buffer; `used` bytes belong to it.
struct MbapDecoded {
    MbapFrame frame;
    std::size_t used;
    bool operator==(const MbapDecoded&) const = default;
};
using MbapOutcome = std::variant<MbapIncomplete, MbapDecoded, FrameError>;

// Looks at the front of the bytes received so far. The buffer is never changed: the caller drops
// the bytes used, and decides what an error means for the connection.
MbapOutcome decode_mbap(std::span<const std::uint8_t> buffer);

}  // namespace quelmar::modbus
