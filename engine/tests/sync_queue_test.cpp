/*
 * Tests the bounded queue's Sender and Receiver on a Runtime. Items already buffered all arrive
 * before the end, and the end comes only when every Sender copy is gone. Sends fail once the
 * receiver is destroyed. Items from many producers on many threads keep each producer's order.
 * drain collects items until receive yields an empty optional, and finish_within runs an awaitable
 * on the runtime within kHangBound.
 */
#include "quelmar/engine/sync/queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "quelmar/engine/runtime.hpp"
#include "support/finish_within.hpp"

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Takes the receiver by reference, so rx stays usable after a drain. The loop stops at the first
// empty result, which marks the end.
awaitable<std::vector<int>> drain(Receiver<int>& rx) {
    std::vector<int> got;
    while (auto item = co_await rx.receive()) got.push_back(*item);
    co_return got;
}

TEST(SyncQueue, ReceiverGetsEveryQueuedItemBeforeTheEnd) {
    Runtime rt(2);
    // The buffer is full when the last sender goes: the end must still come after the items.
    auto [tx, rx] = make_queue<int>(rt.executor(), 3);
    auto copy = tx;
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(copy.try_send(2));
    EXPECT_TRUE(tx.try_send(3));
    // With capacity 3 and three items buffered, the fourth is refused without waiting.
    EXPECT_FALSE(tx.try_send(4)) << "full";
    tx.reset();
    copy.reset();
    EXPECT_EQ(test::finish_within(rt, drain(rx), test::kHangBound, "the drain"),
              (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(test::finish_within(rt, rx.receive(), test::kHangBound, "a receive"), std::nullopt)
        << "stays ended";
}

TEST(SyncQueue, EndsOnlyWhenTheLastCopyGoes) {
    Runtime rt(2);
    auto [tx, rx] = make_queue<int>(rt.executor(), 4);
    {
        Sender<int> copy = tx;
        Sender<int> moved = std::move(copy);
        EXPECT_TRUE(moved.try_send(7));
    }
    auto first = test::finish_within(rt, rx.receive(), test::kHangBound, "a receive");
    EXPECT_EQ(first, 7);
    // A sender is still alive: the receiver has to be woken by a later item, not by an end.
    std::thread late([&tx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tx.try_send(8);
        tx.reset();
    });
    EXPECT_EQ(test::finish_within(rt, drain(rx), test::kHangBound, "the drain"),
              (std::vector<int>{8}));
    late.join();
}

TEST(SyncQueue, SendsFailOnceTheReceiverHasGone) {
    Runtime rt(2);
    auto [tx, rx] = make_queue<int>(rt.executor(), 1);
    EXPECT_TRUE(tx.try_send(1));
    // A waiting send blocked on a full queue is released with false when the receiver goes.
    auto waiting = asio::co_spawn(rt.executor(), tx.send(2), asio::use_future);
    // The 30 ms sleep lets the send park on the full queue before the receiver is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(test::get_within(waiting, test::kHangBound, "the waiting send"));
    EXPECT_FALSE(tx.try_send(3));
    EXPECT_FALSE(test::finish_within(rt, tx.send(4), test::kHangBound, "a send"));
    EXPECT_FALSE(Sender<int>().try_send(5)) << "an empty sender";
}

TEST(SyncQueue, ManyProducersOnManyThreadsKeepTheirOwnOrder) {
    Runtime rt(4);
    constexpr int producers = 6;
    constexpr int per_producer = 2000;
    auto [tx, rx] = make_queue<int>(rt.executor(), 8);
    for (int p = 0; p < producers; ++p) {
        // Half wait for room, half spin on the non-waiting send, all from the pool's threads.
        asio::co_spawn(
            rt.executor(),
            [p, sender = tx]() -> awaitable<void> {
                for (int i = 0; i < per_producer; ++i) {
                    // An item encodes its producer and index as p * 2000 + i. For example, 4005 is
                    // producer 2's item at index 5.
                    int item = p * per_producer + i;
                    if (p % 2 == 0) {
                        co_await sender.send(item);
                    } else {
                        while (!sender.try_send(item)) std::this_thread::yield();
                    }
                }
            },
            asio::detached);
    }
    // Only the producers' captured copies keep the queue open now; it ends when the last of those
    // coroutines finishes.
    tx.reset();
    auto got = test::finish_within(rt, drain(rx), test::kHangBound, "the drain");
    ASSERT_EQ(got.size(), std::size_t{producers * per_producer});
    // next[p] is the index expected next from producer p, so any gap or reordering within one
    // producer fails.
    std::vector<int> next(producers, 0);
    for (int item : got) {
        int p = item / per_producer;
        ASSERT_EQ(item % per_producer, next[p]) << "producer " << p;
        ++next[p];
    }
}

}  // namespace
}  // namespace quelmar::engine::sync
