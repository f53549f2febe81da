/*
 * Parses "host:port" text into a TCP endpoint and formats one back. The host is either a dotted
 * IPv4 address or a bracketed IPv6 address with an optional numeric zone after '%'. Host names are
 * not resolved, so "localhost:502" fails. socket_addr_text writes the same bracketed and zone
 * forms.
 */
#include "quelmar/app/socket_addr.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace quelmar::app {

namespace asio = boost::asio;

namespace {

// The digit check rejects signs, spaces and an empty string; from_chars then rejects overflow, so
// "65536" for uint16_t gives nullopt while "0" passes.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Four decimal octets of one to three digits; a leading zero would be read as octal by some
// tools, so only a lone 0 may start with one.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text) {
    std::array<unsigned char, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The first three octets end at the next dot; the fourth takes the rest, so "1.2.3.4.5"
        // leaves "4.5", which fails as a number.
        std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            return std::nullopt;
        }
        auto octet = parse_decimal<unsigned>(part);
        if (!octet || *octet > 255) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(*octet);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    if (!text.empty()) return std::nullopt;
    return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_ipv6(std::string_view text) {
    std::uint32_t scope = 0;
    // The zone must be a decimal index; an interface name such as "eth0" fails.
    if (auto percent = text.find('%'); percent != std::string_view::npos) {
        auto zone = parse_decimal<std::uint32_t>(text.substr(percent + 1));
        if (!zone) return std::nullopt;
        scope = *zone;
        text = text.substr(0, percent);
    }
    // The system parser stops at a NUL byte; only the characters of the text forms may pass.
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
            return std::nullopt;
        }
    }
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v6(std::string(text), ec);
    if (ec) return std::nullopt;
    addr.scope_id(scope);
    return addr;
}

}  // namespace

std::optional<asio::ip::tcp::endpoint> parse_socket_addr(std::string_view text) {
    // The last colon splits off the port, so colons inside a bracketed IPv6 host stay with the
    // host: "[::1]:502" gives host "[::1]" and port 502.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_decimal<std::uint16_t>(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
        if (!v6) return std::nullopt;
        return asio::ip::tcp::endpoint(*v6, *port);
    }
    // Anything unbracketed must be IPv4, so bare IPv6 or an empty host is rejected.
    auto v4 = parse_ipv4(host);
    if (!v4) return std::nullopt;
    return asio::ip::tcp::endpoint(*v4, *port);
}

std::string socket_addr_text(const asio::ip::tcp::endpoint& addr) {
    auto ip = addr.address();
    if (ip.is_v4()) return fmt::format("{}:{}", ip.to_v4().to_string(), addr.port());
    auto v6 = ip.to_v6();
    auto scope = v6.scope_id();
    // Clearing the scope keeps it out of to_string, so the zone is written once, as a number.
    v6.scope_id(0);
    if (scope == 0) return fmt::format("[{}]:{}", v6.to_string(), addr.port());
    return fmt::format("[{}%{}]:{}", v6.to_string(), scope, addr.port());
}

}  // namespace quelmar::app
