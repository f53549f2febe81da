/*
 * Builds RTU request frames (unit id, PDU, then the CRC low byte first) and measures an incoming
 * response. From the bytes held so far and the request's function code, it reports how many more
 * bytes to read, that the frame is complete at a known length, or that the header cannot be
 * parsed.
 */
#include "quelmar/engine/rtu_frame.hpp"

#include <algorithm>

#include "quelmar/engine/crc16.hpp"

namespace quelmar::engine {

std::vector<std::uint8_t> encode_rtu_frame(std::uint8_t unit_id,
                                           std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> frame;
    frame.reserve(pdu.size() + 3);
    frame.push_back(unit_id);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = crc16_modbus(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

RtuProgress rtu_response_progress(std::span<const std::uint8_t> held, std::uint8_t fc) {
    if (held.size() < 2) return RtuNeed{1};
    const std::uint8_t function = held[1];
    std::size_t total = 0;
    // An exception reply holds unit, function, code and two CRC bytes: 5 in all.
    if (function == static_cast<std::uint8_t>(fc + 0x80)) {
        total = 5;
    } else if (function >= 0x01 && function <= 0x04) {
        if (held.size() < 3) return RtuNeed{1};
        // Read replies carry a byte count, so a count of 4 gives 4 + 5 = 9 bytes.
        total = std::size_t{held[2]} + 5;
    } else if (function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10) {
        total = 8;
    } else {
        if (held.size() < 3) return RtuNeed{1};
        return RtuUnparseable{};
    }
    if (held.size() >= total) return RtuComplete{total};
    // Asking only for the missing bytes keeps held from ever running past the frame's end.
    return RtuNeed{std::min(total - held.size(), rtu_read_chunk)};
}

}  // namespace quelmar::engine
