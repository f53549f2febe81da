#include "quelmar/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/finish_within.hpp"

namespace quelmar::engine {
namespace {

namespace asio = boost::asio;

TEST(Runtime, RunsTasksOnSeveralWorkersAndReturnsResults) {
    Runtime rt(1);
    EXPECT_GE(rt.thread_count(), 2u) << "never fewer than two workers";
    // Tasks that block their thread must land on different workers.
    std::mutex m;
    std::set<std::thread::id> seen;
    auto task = [&]() -> asio::awaitable<int> {
        {
            std::lock_guard lock(m);
            seen.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        co_return 21;
    };
    auto a = asio::co_spawn(rt.executor(), task(), asio::use_future);
    // block_on waits on a thread of its own, so that a runtime that runs nothing fails the test.
    std::thread::id caller;
    auto b = std::async(std::launch::async, [&] {
        caller = std::this_thread::get_id();
        return rt.block_on(task());
    });
    EXPECT_EQ(test::get_within(b, test::kHangBound, "block_on") +
                  test::get_within(a, test::kHangBound, "the spawned task"),
              42);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.count(caller), 0u);
}

TEST(Runtime, BlockOnRethrowsAndDestructionStopsPendingTasks) {
    auto rt = std::make_unique<Runtime>(2);
    auto thrown = std::async(std::launch::async, [&] {
        rt->block_on([]() -> asio::awaitable<void> {
            throw std::runtime_error("boom");
            co_return;
        }());
    });
    EXPECT_THROW(test::get_within(thrown, test::kHangBound, "block_on"), std::runtime_error);
    // A task that would wait an hour must not hold up the destruction.
    asio::co_spawn(
        rt->executor(),
        []() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await t.async_wait(asio::use_awaitable);
        },
        asio::detached);
    rt.reset();
}

}  // namespace
}  // namespace quelmar::engine
