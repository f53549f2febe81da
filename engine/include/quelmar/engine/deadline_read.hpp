#pragma once
// One read from a socket or serial port, bounded by a deadline that favours data: bytes that are
// already there are taken even when the deadline has passed, so a device that keeps talking is
// never cut off while its answer sits unread.

#include <poll.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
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

// Whether a read would complete at once: data, end of stream or an error is waiting.
inline bool read_ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

inline modbus::Result<std::size_t, TransportError> read_result(const boost::system::error_code& ec,
                                                               std::size_t n) {
    if (n > 0) return n;
    if (!ec || ec == boost::asio::error::eof)
        return modbus::Err{TransportError::ConnectionClosed{}};
    return modbus::Err{TransportError::Io{ec}};
}

}  // namespace detail

// Reads at most buffer.size() bytes (at least one) and returns how many arrived. Fails with
// Timeout only when nothing is ready and the deadline has passed, with ConnectionClosed when the
// peer ended the stream, and with Io on a read error. Relies on the stream's read waiting for at
// least one byte, never completing empty on an idle line.
template <class Stream>
boost::asio::awaitable<modbus::Result<std::size_t, TransportError>> read_with_deadline(
    Stream& stream, std::chrono::steady_clock::time_point deadline,
    std::span<std::uint8_t> buffer) {
    namespace asio = boost::asio;
    asio::steady_timer timer(stream.get_executor());
    for (;;) {
        if (detail::read_ready(stream.native_handle())) {
            boost::system::error_code ec;
            const std::size_t n = stream.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
            co_return detail::read_result(ec, n);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return modbus::Err{TransportError::Timeout{}};
        }
        timer.expires_at(deadline);
        // Both results come back whichever finishes first, so bytes that a read took just as the
        // timer fired are never lost.
        auto [order, read_ec, n, timer_ec] =
            co_await asio::experimental::make_parallel_group(
                stream.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred),
                timer.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)order;
        (void)timer_ec;
        if (n == 0 && read_ec == asio::error::operation_aborted) continue;
        co_return detail::read_result(read_ec, n);
    }
}

}  // namespace quelmar::engine
