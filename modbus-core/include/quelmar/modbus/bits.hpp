#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quelmar::modbus {

// Bit i goes to byte i / 8 at position i % 8 (least significant bit first); the unused high bits
// of the last byte are 0. Gives ceil(n / 8) bytes.
std::vector<std::uint8_t> pack_bits(const std::vector<bool>& bits);

// Exactly n bits read from the same positions, or nothing when the bytes hold fewer than n bits.
// Bits beyond n are ignored.
std::optional<std::vector<bool>> unpack_bits(std::span<const std::uint8_t> bytes, std::size_t n);

// The big-endian 16-bit words of the bytes taken in pairs; an odd last byte is ignored.
std::vector<std::uint16_t> be_words(std::span<const std::uint8_t> bytes);

}  // namespace quelmar::modbus
