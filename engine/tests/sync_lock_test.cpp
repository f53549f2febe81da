/*
 * Tests AsyncMutex and RwLock in two settings. On a one-thread io_context, coroutines start in
 * spawn order and timers fix when each lock is released, so the exact sequence in `order` checks
 * which waiter is served next. On a four-thread Runtime, eight coroutines loop 300 times each, and
 * atomic counters catch any overlap between holders. Every lock is held across an await (a timer
 * or a post), so others try for it while it is held. run_within bounds each one-thread run by
 * kHangBound, and the threaded tests bound each future with get_within.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/sync/async_mutex.hpp"
#include "quelmar/engine/sync/rw_lock.hpp"
#include "support/finish_within.hpp"

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// Suspends on a timer bound to the coroutine's own executor, so on one thread the other coroutines
// run while a lock is held.
awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Runs everything spawned on `ctx` to its end on this thread.
void run_within(asio::io_context& ctx, std::string_view what,
                const std::source_location& where = std::source_location::current()) {
    // run_for returns when the context runs out of work, which also stops it, or when kHangBound
    // has passed. A context that is not stopped still has a coroutine parked, so the test is ended
    // as hung at the caller's location.
    ctx.run_for(test::kHangBound);
    if (!ctx.stopped()) test::end_hung_test(what, test::kHangBound, where);
}

// Spawned first, the holder takes the lock and sleeps 20 ms while waiters 1 to 4 queue in spawn
// order. Its second lock must land after all four, not straight after its own release.
TEST(AsyncMutex, ServesWaitersInOrderAndTheReleaserCannotBarge) {
    asio::io_context ctx;  // one thread: coroutines start in the order they were spawned
    AsyncMutex mutex;
    std::vector<std::string> order;
    asio::co_spawn(
        ctx,
        [&]() -> awaitable<void> {
            auto guard = co_await mutex.lock();
            co_await sleep_for(20ms);
            guard.release();
            // Everyone queued meanwhile goes first.
            auto again = co_await mutex.lock();
            order.push_back("holder again");
        },
        asio::detached);
    for (int i = 1; i <= 4; ++i) {
        asio::co_spawn(
            ctx,
            [&, i]() -> awaitable<void> {
                auto guard = co_await mutex.lock();
                order.push_back("waiter " + std::to_string(i));
                co_await sleep_for(1ms);  // held across an await
            },
            asio::detached);
    }
    run_within(ctx, "the lockers");
    EXPECT_EQ(order, (std::vector<std::string>{"waiter 1", "waiter 2", "waiter 3", "waiter 4",
                                               "holder again"}));
}

// `inside` counts current holders, and any count above one sets overlap. counter is read before a
// post and written after it, so two holders interleaving would lose an update and leave the total
// short of 8 * 300 = 2400.
TEST(AsyncMutex, ExcludesAcrossThreadsWhileHeldOverAwaits) {
    Runtime rt(4);
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    int counter = 0;  // guarded by the mutex only
    std::vector<std::future<void>> done;
    for (int t = 0; t < 8; ++t) {
        done.push_back(asio::co_spawn(
            rt.executor(),
            [&]() -> awaitable<void> {
                for (int i = 0; i < 300; ++i) {
                    auto guard = co_await mutex.lock();
                    if (inside.fetch_add(1) != 0) overlap = true;
                    int seen = counter;
                    // The post gives the pool's threads a gap inside the locked section; only the
                    // mutex keeps another coroutine from reading the same `seen` there.
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    counter = seen + 1;
                    inside.fetch_sub(1);
                }
            },
            asio::use_future));
    }
    for (auto& f : done) test::get_within(f, test::kHangBound, "a locker");
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 8 * 300);
}

// The hold times fix when each reader leaves: r1 holds 10 ms and leaves before r2, which holds 20
// ms. w1 enters only after r2 is out, and its 5 ms hold delays r3 and r4.
TEST(RwLock, ReadersShareButQueueBehindAWaitingWriter) {
    asio::io_context ctx;
    RwLock lock;
    std::vector<std::string> order;
    auto reader = [&](std::string name, std::chrono::milliseconds hold) -> awaitable<void> {
        auto guard = co_await lock.read();
        order.push_back(name + " in");
        co_await sleep_for(hold);
        order.push_back(name + " out");
    };
    auto writer = [&](std::string name) -> awaitable<void> {
        auto guard = co_await lock.write();
        order.push_back(name + " in");
        co_await sleep_for(5ms);
        order.push_back(name + " out");
    };
    // r1 and r2 share; w1 waits for both; r3 arrives after w1 and must not slip in beside r2;
    // r3 and r4, queued together behind w1, are let in together; w2 waits for both of them.
    asio::co_spawn(ctx, reader("r1", 10ms), asio::detached);
    asio::co_spawn(ctx, reader("r2", 20ms), asio::detached);
    asio::co_spawn(ctx, writer("w1"), asio::detached);
    asio::co_spawn(ctx, reader("r3", 10ms), asio::detached);
    asio::co_spawn(ctx, reader("r4", 10ms), asio::detached);
    asio::co_spawn(ctx, writer("w2"), asio::detached);
    run_within(ctx, "the lockers");
    EXPECT_EQ(order,
              (std::vector<std::string>{"r1 in", "r2 in", "r1 out", "r2 out", "w1 in", "w1 out",
                                        "r3 in", "r4 in", "r3 out", "r4 out", "w2 in", "w2 out"}));
}

// The step is a write whenever (t + i) % 3 is 0, else a read, so every coroutine mixes both kinds.
// A writer that finds another writer or any reader inside sets broken. So does a reader that finds
// a writer.
TEST(RwLock, WritersExcludeEveryoneAcrossThreads) {
    Runtime rt(4);
    RwLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> broken{false};
    std::vector<std::future<void>> done;
    for (int t = 0; t < 8; ++t) {
        done.push_back(asio::co_spawn(
            rt.executor(),
            [&, t]() -> awaitable<void> {
                // Fetched once before the loop and reused for every post in it.
                auto ex = co_await asio::this_coro::executor;
                for (int i = 0; i < 300; ++i) {
                    if ((t + i) % 3 == 0) {
                        auto guard = co_await lock.write();
                        if (writers.fetch_add(1) != 0 || readers.load() != 0) broken = true;
                        co_await asio::post(ex, asio::use_awaitable);
                        writers.fetch_sub(1);
                    } else {
                        auto guard = co_await lock.read();
                        // The reader counts itself before it checks writers, so a writer
                        // overlapping it sees readers above zero from its own side too.
                        readers.fetch_add(1);
                        if (writers.load() != 0) broken = true;
                        co_await asio::post(ex, asio::use_awaitable);
                        readers.fetch_sub(1);
                    }
                }
            },
            asio::use_future));
    }
    for (auto& f : done) test::get_within(f, test::kHangBound, "a locker");
    EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace quelmar::engine::sync
