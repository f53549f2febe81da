#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "quelmar/engine/rtu_master.hpp"
#include "quelmar/engine/serial_port.hpp"
#include "support/pty_pair.hpp"
#include "support/unprivileged_child.hpp"

// Exclusive access to a line ends when our port closes, however it closes: a master that was
// stopped can open its line again, and so can any other program, without root's privileges.

namespace quelmar::engine {
namespace {

using namespace std::chrono_literals;

struct Closing {
    const char* how;
    std::function<void(ExclusiveSerialPort port, boost::asio::io_context& ctx)> close;
};

const Closing closings[] = {
    {"the transport ending",
     [](ExclusiveSerialPort port, boost::asio::io_context&) {
         RtuTransport ending{std::move(port), 1, 1s, 0, EventSink{}};
     }},
    {"close()", [](ExclusiveSerialPort port, boost::asio::io_context&) { port.close(); }},
    {"a port moved over it",
     [](ExclusiveSerialPort port, boost::asio::io_context& ctx) {
         port = ExclusiveSerialPort(ctx.get_executor());
     }},
};

// Opens the line after each way of closing it, and after an open that fails once it has taken
// the line; empty when every open went as it should.
std::string open_after_each_closing(const std::string& path) {
    boost::asio::io_context ctx;
    auto open = [&](const SerialSettings& settings) {
        return open_serial_port(ctx.get_executor(), path, settings);
    };
    std::string before = "the first open";
    for (const auto& closing : closings) {
        auto port = open(SerialSettings{});
        if (!port) return "open after " + before + ": " + port.error();
        closing.close(std::move(*port), ctx);
        before = closing.how;
    }
    // A speed the line has no setting for is refused only after the line was taken.
    const std::string refused_text = "baud rate 12345 is not supported";
    auto refused = open(SerialSettings{12345, 8, SerialParity::None, 1});
    if (refused) return "a baud rate of 12345 was taken";
    if (refused.error().rfind(refused_text, 0) != 0) {
        return "open after " + before + ": " + refused.error();
    }
    auto last = open(SerialSettings{});
    if (!last) return "open after a refused open: " + last.error();
    return "";
}

TEST(ExclusiveSerialPort, TheLineOpensAgainWithoutRootAfterEveryWayOfClosing) {
    test::PtyPair line;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(line.path().c_str(), test::kNobody, test::kNobody), 0);
    }
    const std::string path = line.path();
    EXPECT_EQ(test::run_unprivileged([&path] { return open_after_each_closing(path); }), "");
}

}  // namespace
}  // namespace quelmar::engine
