#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quelmar/modbus/errors.hpp"

namespace quelmar::modbus::wire {

// Big-endian words, the byte order of every Modbus field. Callers check the length first.
inline std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline void put_word(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// A PDU whose function fixes its length to `total` bytes: too short or too long is an error.
inline std::optional<PduError> check_length(std::span<const std::uint8_t> pdu, std::size_t total) {
    if (pdu.size() < total) return PduError::Truncated{total, pdu.size()};
    if (pdu.size() > total) return PduError::TrailingBytes{total, pdu.size()};
    return std::nullopt;
}

inline constexpr std::uint16_t coil_on = 0xFF00;
inline constexpr std::uint16_t coil_off = 0x0000;

// ceil(bits / 8), written so that no count can overflow.
inline std::size_t bit_bytes(std::size_t bits) {
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

}  // namespace quelmar::modbus::wire
