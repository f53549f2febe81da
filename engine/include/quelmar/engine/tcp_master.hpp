#pragma once
// A running TCP master's connection to its device, and one Modbus TCP transaction over it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "quelmar/engine/events.hpp"
#include "quelmar/engine/transport.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::engine {

struct TcpTransport {
    TcpTransport(boost::asio::ip::tcp::socket stream, std::uint8_t unit_id,
                 std::chrono::steady_clock::duration timeout, std::uint64_t conn, EventSink sink);

    boost::asio::ip::tcp::socket stream;
    // Bytes received and not yet taken as a frame. Kept across transactions: a late answer or a
    // second frame of one read is met by the next transaction.
    std::vector<std::uint8_t> rx_buf;
    // After 65535 comes 0.
    std::uint16_t next_tid = 1;
    std::uint8_t unit_id;
    std::chrono::steady_clock::duration timeout;
    std::uint64_t conn;
    EventSink sink;
};

// Sends `request` with the next transaction id and waits, within the transport's timeout, for the
// frame that carries the same id; frames with other ids are reported as stale and skipped. Yields
// a Response or a TransportError, never NoResponse. One caller at a time.
boost::asio::awaitable<TransactionResult> tcp_transaction(TcpTransport& transport,
                                                          const modbus::Request& request);

}  // namespace quelmar::engine
