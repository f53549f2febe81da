/*
 * Tests the engine's signalling primitives (watch channels, oneshots and task handles) by running
 * their awaitables on a Runtime with two or four threads. Every wait is bounded with finish_within
 * or get_within, so a hang fails the test instead of stalling it. Waits started with co_spawn and
 * use_future get a short real-time sleep before the sender acts. That way they are already
 * suspended, and the test exercises the wake path rather than a result that is ready at once.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/sync/oneshot.hpp"
#include "quelmar/engine/sync/task.hpp"
#include "quelmar/engine/sync/watch.hpp"
#include "support/finish_within.hpp"

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::finish_within;
using test::get_within;
using test::kHangBound;

// Suspends only the calling coroutine, on a steady_timer bound to that coroutine's own executor.
// Races and delays therefore run on the Runtime's threads without blocking a thread.
awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

TEST(Watch, WakesOnSendEndsOnSenderDropAndIgnoresSendsWithoutReceiver) {
    Runtime rt(2);
    auto [tx, rx] = make_watch(false);
    auto waiting = asio::co_spawn(rt.executor(), rx.changed(), asio::use_future);
    std::this_thread::sleep_for(20ms);
    // The receiver is alive, so send accepts the value and returns true, and the waiting changed()
    // wakes with true.
    EXPECT_TRUE(tx.send(true));
    EXPECT_TRUE(get_within(waiting, kHangBound, "the wait for a change"));
    EXPECT_TRUE(rx.value());
    // Two sends before a look count as one change.
    tx.send(false);
    tx.send(true);
    EXPECT_TRUE(finish_within(rt, rx.changed(), kHangBound, "the wait for a change"));
    waiting = asio::co_spawn(rt.executor(), rx.changed(), asio::use_future);
    std::this_thread::sleep_for(20ms);
    // Dropping the sender with no unseen value ends the pending changed() with false, which is how
    // a closed channel differs from a change.
    tx.reset();
    EXPECT_FALSE(get_within(waiting, kHangBound, "the wait for a change"))
        << "the sender went with nothing new";

    auto [tx2, rx2] = make_watch(0);
    rx2.reset();
    // With the receiver reset, the sender reports it gone and send refuses the value by returning
    // false.
    EXPECT_FALSE(tx2.receiver_alive());
    EXPECT_FALSE(tx2.send(1));
}

TEST(Watch, ALosingWaitInARaceLeavesCleanly) {
    Runtime rt(2);
    auto [tx, rx] = make_watch(false);
    // The timer wins; the cancelled wait must leave the receiver usable.
    auto first = finish_within(
        rt,
        [&]() -> awaitable<std::size_t> {
            // operator|| resolves to a variant whose index tells which side finished first; the
            // side that loses is cancelled, here the changed() wait.
            auto winner = co_await (rx.changed() || sleep_for(10ms));
            co_return winner.index();
        }(),
        kHangBound, "the race the timer wins");
    EXPECT_EQ(first, 1u);
    // The send comes from another thread 20 ms in, while the second race's changed() is already
    // waiting, so the 10 s timer loses and the index is 0.
    std::thread sender([&tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(true);
    });
    auto second = finish_within(
        rt,
        [&]() -> awaitable<std::size_t> {
            auto winner = co_await (rx.changed() || sleep_for(10s));
            co_return winner.index();
        }(),
        kHangBound, "the race the change wins");
    sender.join();
    EXPECT_EQ(second, 0u);
}

TEST(Oneshot, DeliversTheValueOrNulloptWhenTheSenderGoesUnsent) {
    Runtime rt(2);
    {
        auto [tx, rx] = make_oneshot<std::string>();
        auto waiting = asio::co_spawn(rt.executor(), rx.receive(), asio::use_future);
        std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(tx.send("written"));
        EXPECT_EQ(get_within(waiting, kHangBound, "the receive"), "written");
    }
    {
        auto [tx, rx] = make_oneshot<std::string>();
        tx.reset();
        EXPECT_EQ(finish_within(rt, rx.receive(), kHangBound, "the receive"), std::nullopt);
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(1));
    }
}

// A named coroutine: g++ 12 under ASan misplaces a lambda coroutine's reference parameter.
awaitable<void> set_after(std::atomic<bool>* flag, std::chrono::milliseconds delay) {
    co_await sleep_for(delay);
    *flag = true;
}

TEST(TaskHandle, JoinWaitsForTheEndAndAnExceptionCountsAsAnEnd) {
    Runtime rt(4);
    std::atomic<bool> finished{false};
    // slow sets the flag after 30 ms, and failing throws after 10 ms, so failing ends first.
    auto slow = spawn_task(rt.executor(), set_after(&finished, 30ms));
    auto failing = spawn_task(rt.executor(), []() -> awaitable<void> {
        co_await sleep_for(10ms);
        throw std::runtime_error("task failed");
    }());
    // Several joiners on several threads.
    auto a = asio::co_spawn(rt.executor(), slow.join(), asio::use_future);
    auto b = asio::co_spawn(rt.executor(), slow.join(), asio::use_future);
    // This join completes normally even though the task threw, because an exception ends the task
    // like a return.
    finish_within(rt, failing.join(), kHangBound, "the join of the failing task");
    EXPECT_TRUE(failing.ended());
    get_within(a, kHangBound, "a join of the slow task");
    get_within(b, kHangBound, "a join of the slow task");
    EXPECT_TRUE(finished);
    // slow has already ended, so this join completes without suspending.
    finish_within(rt, slow.join(), kHangBound, "the join of the ended task");  // at once
}

}  // namespace
}  // namespace quelmar::engine::sync
