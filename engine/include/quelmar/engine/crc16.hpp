#pragma once
// CRC-16/MODBUS, the checksum that closes every Modbus RTU frame.

#include <cstdint>
#include <span>

namespace quelmar::engine {

// Reflected polynomial 0xA001, initial value 0xFFFF, no final XOR. On the wire the result goes
// low byte first.
std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes);

}  // namespace quelmar::engine
