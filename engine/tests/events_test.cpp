#include "quelmar/engine/events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/error.hpp>
#include <cerrno>

#include "quelmar/engine/os_error.hpp"
#include "quelmar/engine/runtime.hpp"

namespace quelmar::engine {
namespace {

TEST(EngineEvents, TrafficAndStateArriveAsSentAndAFullQueueDropsSilently) {
    Runtime rt(2);
    auto [tx, rx] = sync::make_queue<EngineEvent>(rt.executor(), 3);
    EventSink sink{tx};
    tx.reset();
    const std::array<std::uint8_t, 3> bytes{0x01, 0x02, 0xFF};
    const std::vector<std::uint8_t> vec{0xAA};
    send_traffic(sink, 1, Direction::Tx, bytes, "request");
    send_traffic(sink, 2, Direction::Rx, vec, fmt::format("unit {}", 5));
    send_state(sink, 3, "listening");
    send_traffic(sink, 4, Direction::Tx, bytes, "dropped: the queue is full");
    sink.sender.reset();

    std::vector<EngineEvent> got;
    rt.block_on([&]() -> boost::asio::awaitable<void> {
        while (auto e = co_await rx.receive()) got.push_back(std::move(*e));
    }());
    EXPECT_EQ(got, (std::vector<EngineEvent>{
                       Traffic{1, Direction::Tx, {0x01, 0x02, 0xFF}, "request"},
                       Traffic{2, Direction::Rx, {0xAA}, "unit 5"},
                       State{3, "listening"},
                   }));
}

TEST(EngineEvents, ASinkWithoutReceiverOrSenderDoesNothing) {
    Runtime rt(2);
    const std::array<std::uint8_t, 1> bytes{0};
    send_traffic(EventSink{}, 1, Direction::Tx, bytes, "no sender");
    auto [tx, rx] = sync::make_queue<EngineEvent>(rt.executor(), 3);
    { auto gone = std::move(rx); }
    EventSink closed{tx};
    send_traffic(closed, 1, Direction::Tx, bytes, "closed");
    send_state(closed, 1, "closed");
}

TEST(OsErrorText, SystemErrorsCarryTheirNumber) {
    struct Case {
        boost::system::error_code ec;
        std::string want;
    };
    const Case cases[] = {
        {{ECONNREFUSED, boost::system::system_category()},
         fmt::format("Connection refused (os error {})", ECONNREFUSED)},
        {boost::asio::error::address_in_use,
         fmt::format("Address already in use (os error {})", EADDRINUSE)},
        {{ETIMEDOUT, boost::system::generic_category()},
         fmt::format("Connection timed out (os error {})", ETIMEDOUT)},
        {boost::asio::error::eof, "End of file"},
    };
    for (const auto& c : cases) EXPECT_EQ(os_error_text(c.ec), c.want);
}

}  // namespace
}  // namespace quelmar::engine
