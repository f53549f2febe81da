#include "quelmar/app/socket_addr.hpp"

#include <gtest/gtest.h>

namespace quelmar::app {
namespace {

struct AddrCase {
    std::string text;
    const char* parsed;  // standard text form, or nullptr when refused
};

class SocketAddr : public testing::TestWithParam<AddrCase> {};

TEST_P(SocketAddr, ParsesOnlyLiterals) {
    auto addr = parse_socket_addr(GetParam().text);
    if (GetParam().parsed == nullptr) {
        EXPECT_FALSE(addr.has_value()) << socket_addr_text(*addr);
    } else {
        ASSERT_TRUE(addr.has_value());
        EXPECT_EQ(socket_addr_text(*addr), GetParam().parsed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketAddr,
    testing::Values(AddrCase{"127.0.0.1:502", "127.0.0.1:502"}, AddrCase{"0.0.0.0:0", "0.0.0.0:0"},
                    AddrCase{"255.255.255.255:65535", "255.255.255.255:65535"},
                    AddrCase{"[::1]:502", "[::1]:502"},
                    AddrCase{"[0:0:0:0:0:0:0:1]:502", "[::1]:502"},
                    AddrCase{"[FE80::1%3]:502", "[fe80::1%3]:502"},
                    AddrCase{"[::ffff:10.0.0.1]:1", "[::ffff:10.0.0.1]:1"},
                    AddrCase{"localhost:502", nullptr}, AddrCase{"::1:502", nullptr},
                    AddrCase{"[::1]", nullptr}, AddrCase{"[]:502", nullptr},
                    AddrCase{"[::1%eth0]:502", nullptr}, AddrCase{"[::1%]:502", nullptr},
                    AddrCase{"[1.2.3.4]:502", nullptr}, AddrCase{"01.2.3.4:502", nullptr},
                    AddrCase{"1.2.3.256:502", nullptr}, AddrCase{"1.2.3:502", nullptr},
                    AddrCase{"1.2.3.4.5:502", nullptr}, AddrCase{"1.2.3.4:", nullptr},
                    AddrCase{"1.2.3.4:65536", nullptr}, AddrCase{" 1.2.3.4:502", nullptr},
                    AddrCase{"1.2.3.4:5:502", nullptr}, AddrCase{":502", nullptr},
                    AddrCase{"", nullptr}, AddrCase{std::string("[::1\0]:502", 10), nullptr}));

}  // namespace
}  // namespace quelmar::app
