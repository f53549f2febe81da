#pragma once
// Writing a whole request to a socket or serial port within a deadline. Every attempt starts with
// a write that never waits, so a connection that has failed reports its error on every later
// request instead of leaving the request waiting for a readiness event that a dead connection
// never produces; only a line with no room left is waited for, and no longer than the deadline.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quelmar/engine/transport.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::engine {

namespace detail {

// One write that never waits: the bytes taken (0 when the line has no room now), or the error.
modbus::Result<std::size_t, boost::system::error_code> write_now(
    boost::asio::ip::tcp::socket& stream, std::span<const std::uint8_t> bytes);
modbus::Result<std::size_t, boost::system::error_code> write_now(
    boost::asio::serial_port& port, std::span<const std::uint8_t> bytes);

}  // namespace detail

// Writes every byte, or fails with Io on a write error and with Timeout when the deadline passes
// first. Bytes written before a failure stay written.
template <class Stream>
boost::asio::awaitable<modbus::Result<void, TransportError>> write_with_deadline(
    Stream& stream, std::chrono::steady_clock::time_point deadline,
    std::span<const std::uint8_t> bytes) {
    namespace asio = boost::asio;
    asio::steady_timer timer(stream.get_executor());
    std::size_t done = 0;
    for (;;) {
        auto now = detail::write_now(stream, bytes.subspan(done));
        if (!now) co_return modbus::Err{TransportError::Io{now.error()}};
        done += *now;
        if (done == bytes.size()) co_return modbus::Result<void, TransportError>{};
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return modbus::Err{TransportError::Timeout{}};
        }
        timer.expires_at(deadline);
        const auto rest = bytes.subspan(done);
        // Both results come back whichever finishes first, so bytes that a write took just as
        // the timer fired are counted.
        auto [order, write_ec, n, timer_ec] =
            co_await asio::experimental::make_parallel_group(
                stream.async_write_some(asio::buffer(rest.data(), rest.size()), asio::deferred),
                timer.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)order;
        (void)timer_ec;
        done += n;
        if (write_ec && write_ec != asio::error::operation_aborted) {
            co_return modbus::Err{TransportError::Io{write_ec}};
        }
        if (done == bytes.size()) co_return modbus::Result<void, TransportError>{};
    }
}

}  // namespace quelmar::engine
