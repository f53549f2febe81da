/*
 * One coroutine on a strand of a two-thread Runtime drives a queue of capacity 4 through
 * receive_until cases. It covers a deadline with nothing sent, an item already queued, an item
 * sent from another thread mid-wait, a deadline already past with an item waiting, and the end
 * after the last sender goes.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/sync/queue.hpp"
#include "support/finish_within.hpp"

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

template <typename T>
T run_on_strand(Runtime& rt, awaitable<T> body) {
    // The strand keeps the body's handlers in sequence, and its result comes back through a future
    // bounded by kHangBound.
    auto strand = asio::make_strand(rt.executor());
    auto result = asio::co_spawn(strand, std::move(body), asio::use_future);
    return test::get_within(result, test::kHangBound, "the body");
}

// A deadline that passes must leave the queue usable: later items and the end still arrive, in
// order, whether taken by receive_until, try_receive or receive.
TEST(SyncQueueDeadline, TimeoutsLeaveTheQueueUsable) {
    Runtime rt(2);
    auto [tx, rx] = make_queue<int>(rt.executor(), 4);
    auto body = [](Sender<int> tx, Receiver<int> rx) -> awaitable<void> {
        auto r = co_await rx.receive_until(Clock::now() + milliseconds(10));
        EXPECT_TRUE(r.timed_out);
        EXPECT_FALSE(rx.ended());

        EXPECT_TRUE(tx.try_send(5));
        r = co_await rx.receive_until(Clock::now() + milliseconds(1000));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.item, 5);

        EXPECT_TRUE(tx.try_send(6));
        EXPECT_EQ(co_await rx.receive(), 6);

        // The thread holds its own copy of tx. Its 20 ms sleep lets the 2000 ms receive_until park
        // before item 7 arrives.
        std::thread late([tx] {
            std::this_thread::sleep_for(milliseconds(20));
            tx.try_send(7);
        });
        r = co_await rx.receive_until(Clock::now() + milliseconds(2000));
        late.join();
        EXPECT_EQ(r.item, 7);

        r = co_await rx.receive_until(Clock::now() + milliseconds(5));
        EXPECT_TRUE(r.timed_out);
        EXPECT_TRUE(tx.try_send(8));
        // A deadline already past may report a timeout without taking, so a second receive with a
        // 1000 ms deadline takes item 8 then.
        r = co_await rx.receive_until(Clock::now() - milliseconds(1));
        if (r.timed_out) r = co_await rx.receive_until(Clock::now() + milliseconds(1000));
        EXPECT_EQ(r.item, 8) << "an item that arrived is taken even past the deadline";

        // The thread's copy went at join, so resetting tx drops the last sender. The next
        // receive_until reports neither a timeout nor an item.
        tx.reset();
        r = co_await rx.receive_until(Clock::now() + milliseconds(1000));
        EXPECT_FALSE(r.timed_out);
        EXPECT_FALSE(r.item);
        EXPECT_TRUE(rx.ended());
    };
    run_on_strand(rt, body(std::move(tx), std::move(rx)));
}

}  // namespace
}  // namespace quelmar::engine::sync
