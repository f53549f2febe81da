#pragma once
// A simulated Modbus TCP slave: one listener task accepting masters until it is told to stop, and
// one client task per connection answering requests from the live register map. Client tasks
// outlive their listener and end only with their connection. Clients are served on a few threads of
// their own, shared by every slave of the listening socket's execution context and ended with it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quelmar/engine/events.hpp"
#include "quelmar/engine/register_map.hpp"
#include "quelmar/engine/sync/watch.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::engine {

struct SlaveContext {
    std::uint64_t conn = 0;
    std::optional<std::uint8_t> unit_filter;  // absent: every unit id is served
    SharedRegisterMap map;
    EventSink events;
};

// The watch cell that ends a listener; any value sent, or the sender's loss, ends it.
using ShutdownSender = sync::WatchSender<bool>;
using ShutdownReceiver = sync::WatchReceiver<bool>;
inline std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_signal() {
    return sync::make_watch(false);
}

// Accepts until shutdown (or an accept error), starting a detached serve_client per connection.
boost::asio::awaitable<void> run_listener(boost::asio::ip::tcp::acceptor listener,
                                          ShutdownReceiver shutdown, SlaveContext context);

// Answers one master until its connection ends; every frame and state change is reported.
boost::asio::awaitable<void> serve_client(boost::asio::ip::tcp::socket socket,
                                          boost::asio::ip::tcp::endpoint peer,
                                          SlaveContext context);

// Tests and carries out one request against the map: the normal answer, or the exception of the
// first test that fails (the map then unchanged). The caller holds the map's write lock.
modbus::Response carry_out_request(RegisterMap& map, const modbus::Request& request);

// "a.b.c.d:port", or "[v6addr%scope]:port".
std::string socket_address_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace quelmar::engine
