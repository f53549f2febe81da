/*
 * Tests how engine events are delivered. A plain sink sends each record to its bounded queue at
 * once and silently drops records when the queue is full. A sink without a sender, or with a
 * closed receiver, does nothing. A sink with an EventBatch holds records on a single-threaded
 * context until a delay passes or the batch reaches kLimit, then sends them to their queues in
 * order. A last test checks that os_error_text appends the OS error number to system errors.
 */
#include "quelmar/engine/events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

#include "quelmar/engine/os_error.hpp"
#include "quelmar/engine/runtime.hpp"
#include "support/finish_within.hpp"

namespace quelmar::engine {
namespace {

TEST(EngineEvents, TrafficAndStateArriveAsSentAndAFullQueueDropsSilently) {
    Runtime rt(2);
    // Capacity 3, so the fourth record sent below finds the queue full and is dropped.
    auto [tx, rx] = sync::make_queue<EngineEvent>(rt.executor(), 3);
    EventSink sink{tx};
    // Drops the test's own sender, so the sink holds the only one; once it is reset too, the queue
    // ends and the drain loop stops.
    tx.reset();
    const std::array<std::uint8_t, 3> bytes{0x01, 0x02, 0xFF};
    const std::vector<std::uint8_t> vec{0xAA};
    send_traffic(sink, 1, Direction::Tx, bytes, "request");
    send_traffic(sink, 2, Direction::Rx, vec, fmt::format("unit {}", 5));
    send_state(sink, 3, "listening");
    send_traffic(sink, 4, Direction::Tx, bytes, "dropped: the queue is full");
    sink.sender.reset();

    std::vector<EngineEvent> got;
    // Bounded by kHangBound, so a queue that never ends fails the test instead of hanging it.
    test::finish_within(
        rt,
        [&]() -> boost::asio::awaitable<void> {
            while (auto e = co_await rx.receive()) got.push_back(std::move(*e));
        }(),
        test::kHangBound, "the drain");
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

// A batch on a single-threaded context, as a slave's thread has one.
struct BatchFixture {
    boost::asio::io_context context{1};
    EventBatch batch{context.get_executor()};

    // Runs `hold` as one handler of the context, as a client's request is handled.
    template <typename Hold>
    void in_one_pass(Hold hold) {
        boost::asio::post(context, hold);
        // restart clears any stopped state left by an earlier run, and poll_one then runs only the
        // posted handler, as one request would be handled.
        context.restart();
        context.poll_one();
    }
    // Until the held records have gone.
    void let_delay_pass() {
        context.restart();
        // Fifty times the batch delay leaves ample margin for the batch's timer to fire.
        context.run_for(EventBatch::kDelay * 50);
    }
};

std::vector<EngineEvent> take_queued(sync::Receiver<EngineEvent>& rx) {
    std::vector<EngineEvent> got;
    while (auto e = rx.try_receive()) got.push_back(std::move(*e));
    return got;
}

TEST(EventBatch, HeldRecordsReachTheirQueuesTogetherInOrderAndAFullQueueDropsTheRest) {
    BatchFixture f;
    // Capacity 4: the sink sends six records, so records 5 and 6 are dropped, while the other
    // queue, sharing the same batch, still gets its one record.
    auto [tx, rx] = sync::make_queue<EngineEvent>(f.context.get_executor(), 4);
    auto [other_tx, other_rx] = sync::make_queue<EngineEvent>(f.context.get_executor(), 4);
    EventSink sink{tx, &f.batch};
    EventSink other{other_tx, &f.batch};
    f.in_one_pass([&] {
        for (std::uint64_t i = 1; i <= 6; ++i) {
            send_state(sink, i, "record");
            if (i == 2) send_state(other, 9, "elsewhere");
        }
    });
    // Right after the pass, nothing has reached the queue yet, because the records are still held
    // in the batch.
    EXPECT_FALSE(rx.try_receive()) << "held for a moment, not sent one by one";

    f.let_delay_pass();
    EXPECT_EQ(take_queued(rx), (std::vector<EngineEvent>{State{1, "record"}, State{2, "record"},
                                                         State{3, "record"}, State{4, "record"}}));
    EXPECT_EQ(take_queued(other_rx), (std::vector<EngineEvent>{State{9, "elsewhere"}}));

    // The queue has room again: the next batch gets through.
    f.in_one_pass([&] { send_state(sink, 7, "later"); });
    f.let_delay_pass();
    EXPECT_EQ(take_queued(rx), (std::vector<EngineEvent>{State{7, "later"}}));
}

TEST(EventBatch, AFullBatchGoesAtOnce) {
    BatchFixture f;
    auto [tx, rx] = sync::make_queue<EngineEvent>(f.context.get_executor(), 1024);
    EventSink sink{tx, &f.batch};
    // kLimit − 1 records stay held; the kLimit-th one sends the whole batch at once, without the
    // context running at all.
    for (std::size_t i = 0; i < EventBatch::kLimit - 1; ++i) send_state(sink, i, "held");
    EXPECT_FALSE(rx.try_receive());
    send_state(sink, 0, "the last one");
    EXPECT_EQ(take_queued(rx).size(), EventBatch::kLimit);
}

TEST(EventBatch, KeepsNoQueueOpenBetweenBatches) {
    BatchFixture f;
    auto [tx, rx] = sync::make_queue<EngineEvent>(f.context.get_executor(), 16);
    {
        // The sink is destroyed before the delay passes. The record still arrives, and rx then
        // ends, which shows the batch released its copy of the sender.
        EventSink sink{std::move(tx), &f.batch};
        f.in_one_pass([&] { send_state(sink, 1, "last words"); });
    }
    f.let_delay_pass();
    EXPECT_EQ(take_queued(rx), (std::vector<EngineEvent>{State{1, "last words"}}));
    EXPECT_FALSE(rx.try_receive());
    EXPECT_TRUE(rx.ended()) << "the batch let go of the sender once its records went";
}

TEST(OsErrorText, SystemErrorsCarryTheirNumber) {
    struct Case {
        boost::system::error_code ec;
        std::string want;
    };
    // Codes in the system and generic categories get "(os error N)" appended, while the eof code
    // from asio's miscellaneous category gets only its message.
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
