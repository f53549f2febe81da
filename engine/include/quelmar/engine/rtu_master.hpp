#pragma once
// A running RTU master's serial line to its device, and one Modbus RTU transaction over it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "quelmar/engine/events.hpp"
#include "quelmar/engine/serial_port.hpp"
#include "quelmar/engine/transport.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::engine {

// Holds nothing that changes between transactions: each has its own buffer and deadline. Bytes
// that arrive after a transaction ended stay in the port and start the next one's response.
struct RtuTransport {
    // Closing it leaves the line free for the next opener.
    ExclusiveSerialPort port;
    // 0 is a broadcast: sent, never answered.
    std::uint8_t unit_id;
    std::chrono::steady_clock::duration timeout;
    std::uint64_t conn;
    EventSink sink;
};

// Sends `request` framed with the unit id and CRC and reads the response to the length its
// function byte calls for, then checks length, CRC and unit id before decoding. A broadcast
// yields NoResponse at once. One caller at a time.
boost::asio::awaitable<TransactionResult> rtu_transaction(RtuTransport& transport,
                                                          const modbus::Request& request);

}  // namespace quelmar::engine
