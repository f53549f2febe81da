#pragma once
// Socket-address literals as connections store them: "a.b.c.d:port" or "[ipv6%zone]:port".
// No name is ever looked up, so "localhost:502" and an unbracketed IPv6 host are refused.

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quelmar::app {

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_addr(std::string_view text);

// a.b.c.d:port for IPv4, [address]:port (with %zone when set) for IPv6.
std::string socket_addr_text(const boost::asio::ip::tcp::endpoint& addr);

}  // namespace quelmar::app
