/*
 * Converts between bit lists and bytes, least significant bit first, and reads big-endian words
 * from byte pairs.
 */
#include "quelmar/modbus/bits.hpp"

#include "wire.hpp"

namespace quelmar::modbus {

std::vector<std::uint8_t> pack_bits(const std::vector<bool>& bits) {
    // Ten bits give two bytes, and bit 9 lands in byte 1 at position 1.
    std::vector<std::uint8_t> bytes(wire::bit_bytes(bits.size()), 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return bytes;
}

std::optional<std::vector<bool>> unpack_bits(std::span<const std::uint8_t> bytes, std::size_t n) {
    // Too few bytes gives nothing rather than a short list.
    if (wire::bit_bytes(n) > bytes.size()) return std::nullopt;
    std::vector<bool> bits(n);
    for (std::size_t i = 0; i < n; ++i) bits[i] = ((bytes[i / 8] >> (i % 8)) & 1) != 0;
    return bits;
}

std::vector<std::uint16_t> be_words(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint16_t> words;
    words.reserve(bytes.size() / 2);
    // Comparing i + 1 with the size drops an odd last byte and cannot underflow when the span is
    // empty.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(wire::word_at(bytes, i));
    return words;
}

}  // namespace quelmar::modbus
