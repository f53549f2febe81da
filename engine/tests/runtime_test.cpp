#include "quelmar/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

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
    EXPECT_EQ(rt.block_on(task()) + a.get(), 42);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, BlockOnRethrowsAndDestructionStopsPendingTasks) {
    auto rt = std::make_unique<Runtime>(2);
    EXPECT_THROW(rt->block_on([]() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    }()),
                 std::runtime_error);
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
