/*
 * Computes the Modbus RTU checksum using a 256-entry table built at compile time, so each input
 * byte costs one table lookup instead of eight shift steps.
 */
#include "quelmar/engine/crc16.hpp"

#include <array>

namespace quelmar::engine {

namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is byte i run through eight right-shift steps, xoring 0xA001 whenever a 1 bit
        // falls out.
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto table = make_table();

}  // namespace

std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
    }
    return crc;
}

}  // namespace quelmar::engine
