// Taking a lock and putting an item on a queue without waiting.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quelmar/engine/sync/queue.hpp"
#include "quelmar/engine/sync/rw_lock.hpp"
#include "quelmar/engine/sync/spin_lock.hpp"

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;

// Four threads each add 100000 under the lock, so a lost update leaves the sum below 400000. Once
// the threads are joined, try_lock must take the free lock and then fail while it is held.
TEST(SpinLock, ThreadsTakeTurnsWithoutLosingAnUpdate) {
    SpinLock lock;
    long long shared = 0;  // deliberately not atomic: only the lock keeps the sum whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                std::lock_guard turn(lock);
                shared = shared + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared, 400000);
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

// try_write fails whenever a writer would have to wait: while a write guard is held, while a read
// guard is held, and while a queued writer has been handed the lock but not yet run.
TEST(RwLockTryWrite, SucceedsOnlyWhereAWriterWouldNotWait) {
    asio::io_context ctx;
    RwLock lock;
    {
        auto guard = lock.try_write();
        ASSERT_TRUE(guard);
        EXPECT_FALSE(lock.try_write()) << "held by a writer";
    }
    std::optional<RwLock::ReadGuard> reader;
    std::optional<RwLock::WriteGuard> queued;
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { reader = co_await lock.read(); }, asio::detached);
    // run returns once the read is granted and the coroutine has ended. restart is needed because
    // a context that ran out of work stays stopped.
    ctx.run();
    ctx.restart();
    EXPECT_FALSE(lock.try_write()) << "held by a reader";
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { queued = co_await lock.write(); }, asio::detached);
    // poll starts the writer so it queues behind the reader, without blocking the test thread.
    ctx.poll();
    reader.reset();
    // The queued writer has the lock now (handed over in order), though it has not run yet.
    EXPECT_FALSE(lock.try_write());
    ctx.run();
    ASSERT_TRUE(queued);
    queued.reset();
    EXPECT_TRUE(lock.try_write()) << "free again";
}

// Each failed try_send_keeping must leave the caller's string as it was. That holds on a full
// queue of capacity 1, after the receiver is gone, and on a default-built Sender with no queue.
TEST(QueueTrySendKeeping, AnItemThatDoesNotGoStaysWithTheCaller) {
    asio::io_context ctx;
    auto [tx, rx] = make_queue<std::string>(ctx.get_executor(), 1);
    std::string first = "first";
    std::string second = "second, which finds the queue full";
    EXPECT_TRUE(tx.try_send_keeping(first));
    EXPECT_FALSE(tx.try_send_keeping(second));
    EXPECT_EQ(second, "second, which finds the queue full");
    EXPECT_EQ(rx.try_receive(), "first");

    { auto gone = std::move(rx); }
    std::string third = "third, after the receiver has gone";
    EXPECT_FALSE(tx.try_send_keeping(third));
    EXPECT_EQ(third, "third, after the receiver has gone");
    std::string none = "no queue at all";
    EXPECT_FALSE(Sender<std::string>().try_send_keeping(none));
    EXPECT_EQ(none, "no queue at all");
}

}  // namespace
}  // namespace quelmar::engine::sync
