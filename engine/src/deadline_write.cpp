#include "quelmar/engine/deadline_write.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quelmar::engine::detail {

namespace {

modbus::Result<std::size_t, boost::system::error_code> taken(ssize_t n) {
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return modbus::Err{boost::system::error_code(errno, boost::system::system_category())};
}

}  // namespace

modbus::Result<std::size_t, boost::system::error_code> write_now(
    boost::asio::ip::tcp::socket& stream, std::span<const std::uint8_t> bytes) {
    for (;;) {
        // No SIGPIPE from a peer that has gone: the error comes back as EPIPE instead.
        const ssize_t n =
            ::send(stream.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return taken(n);
    }
}

modbus::Result<std::size_t, boost::system::error_code> write_now(
    boost::asio::serial_port& port, std::span<const std::uint8_t> bytes) {
    for (;;) {
        // The port was opened non-blocking, so this write takes only what the line has room for.
        const ssize_t n = ::write(port.native_handle(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        return taken(n);
    }
}

}  // namespace quelmar::engine::detail
