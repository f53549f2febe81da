#pragma once
// The Modbus RTU frame: unit id, PDU, CRC. A response carries no length field and the line has
// no reliable gaps, so how many bytes to read next is worked out from the bytes already held.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace quelmar::engine {

// The largest piece read at once once a response's length is known.
inline constexpr std::size_t rtu_read_chunk = 64;
// The longest RTU frame the serial line standard allows.
inline constexpr std::size_t rtu_max_frame = 256;

// unit_id, the PDU, and the CRC over both, low byte first.
std::vector<std::uint8_t> encode_rtu_frame(std::uint8_t unit_id, std::span<const std::uint8_t> pdu);

// Read at most this many bytes next.
struct RtuNeed {
    std::size_t max_bytes;
    friend bool operator==(const RtuNeed&, const RtuNeed&) = default;
};
// The bytes held form the whole frame.
struct RtuComplete {
    std::size_t total;
    friend bool operator==(const RtuComplete&, const RtuComplete&) = default;
};
// Three bytes held and the function byte tells no length.
struct RtuUnparseable {
    friend bool operator==(const RtuUnparseable&, const RtuUnparseable&) = default;
};
using RtuProgress = std::variant<RtuNeed, RtuComplete, RtuUnparseable>;

// Judges a response to a request with function code `fc` from the bytes held so far. The length
// follows the function byte that arrived, not `fc`, so a reply for another function is read to its
// own end and rejected by the decoder rather than cut short.
RtuProgress rtu_response_progress(std::span<const std::uint8_t> held, std::uint8_t fc);

}  // namespace quelmar::engine
