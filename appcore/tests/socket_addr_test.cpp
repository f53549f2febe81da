/*
 * Table-driven test of parse_socket_addr. Each case gives the input text and either the standard
 * form socket_addr_text must print for it, or null when parsing must fail. Accepted inputs are
 * numeric IPv4 or bracketed IPv6 literals with a port. IPv6 comes back in lower case and in
 * shortest form, and a numeric zone index is kept. Host names, missing pieces, leading zeros,
 * out-of-range numbers, a leading blank and an embedded NUL are refused.
 */
#include "quelmar/app/socket_addr.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace quelmar::app {
namespace {

struct AddrCase {
    const char* name;
    std::string text;
    const char* parsed;  // standard text form, or nullptr when refused
    friend void PrintTo(const AddrCase& c, std::ostream* os) {
        *os << c.name << ": " << testing::PrintToString(c.text);
    }
};

class SocketAddr : public testing::TestWithParam<AddrCase> {};

TEST_P(SocketAddr, ParsesOnlyLiterals) {
    auto addr = parse_socket_addr(GetParam().text);
    if (GetParam().parsed == nullptr) {
        // gtest evaluates the streamed message only when the check fails, and then addr holds a
        // value, so the dereference shows what was wrongly accepted.
        EXPECT_FALSE(addr.has_value()) << socket_addr_text(*addr);
    } else {
        // ASSERT ends the case before an empty optional could be dereferenced on the next line.
        ASSERT_TRUE(addr.has_value());
        EXPECT_EQ(socket_addr_text(*addr), GetParam().parsed);
    }
}

// Accepted cases check the standard form: [0:0:0:0:0:0:0:1] shrinks to [::1], FE80 is lower-cased
// with zone %3 kept, and a mapped IPv4 tail stays dotted. In nul_inside the length 10 is given
// explicitly so the string keeps the NUL and the bytes after it, instead of ending at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketAddr,
    testing::Values(AddrCase{"v4_loopback", "127.0.0.1:502", "127.0.0.1:502"},
                    AddrCase{"v4_any_on_port_zero", "0.0.0.0:0", "0.0.0.0:0"},
                    AddrCase{"v4_highest", "255.255.255.255:65535", "255.255.255.255:65535"},
                    AddrCase{"v6_loopback", "[::1]:502", "[::1]:502"},
                    AddrCase{"v6_written_out", "[0:0:0:0:0:0:0:1]:502", "[::1]:502"},
                    AddrCase{"v6_numbered_scope", "[FE80::1%3]:502", "[fe80::1%3]:502"},
                    AddrCase{"v6_mapped_v4", "[::ffff:10.0.0.1]:1", "[::ffff:10.0.0.1]:1"},
                    AddrCase{"host_name", "localhost:502", nullptr},
                    AddrCase{"v6_without_brackets", "::1:502", nullptr},
                    AddrCase{"v6_without_port", "[::1]", nullptr},
                    AddrCase{"empty_brackets", "[]:502", nullptr},
                    AddrCase{"named_scope", "[::1%eth0]:502", nullptr},
                    AddrCase{"empty_scope", "[::1%]:502", nullptr},
                    AddrCase{"v4_in_brackets", "[1.2.3.4]:502", nullptr},
                    AddrCase{"leading_zero", "01.2.3.4:502", nullptr},
                    AddrCase{"octet_too_wide", "1.2.3.256:502", nullptr},
                    AddrCase{"three_octets", "1.2.3:502", nullptr},
                    AddrCase{"five_octets", "1.2.3.4.5:502", nullptr},
                    AddrCase{"empty_port", "1.2.3.4:", nullptr},
                    AddrCase{"port_too_wide", "1.2.3.4:65536", nullptr},
                    AddrCase{"leading_blank", " 1.2.3.4:502", nullptr},
                    AddrCase{"two_ports", "1.2.3.4:5:502", nullptr},
                    AddrCase{"no_host", ":502", nullptr}, AddrCase{"empty", "", nullptr},
                    AddrCase{"nul_inside", std::string("[::1\0]:502", 10), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmar::app
