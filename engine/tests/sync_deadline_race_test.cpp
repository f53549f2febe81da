#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/sync/async_mutex.hpp"
#include "quelmar/engine/sync/deadline.hpp"
#include "quelmar/engine/sync/oneshot.hpp"
#include "quelmar/engine/sync/rw_lock.hpp"
#include "quelmar/engine/sync/task.hpp"
#include "quelmar/engine/sync/watch.hpp"
#include "support/finish_within.hpp"

// A deadline and a value that come at nearly the same moment: the value wakes the waiter from one
// of the pool's threads while the deadline cancels it. Whichever side wins, the wait ends once, a
// wait that lost takes nothing, and the object waited on is left usable. The waiters run on the
// plain pool, as commands and tests do; the race inside the wait keeps to a strand of its own.

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using namespace std::chrono_literals;

constexpr std::size_t kThreads = 4;
constexpr int kLanes = 4;
constexpr int kRoundsPerLane = 750;
// Far longer than any round; a wait that overruns it was lost.
constexpr auto kGenerous = 10s;

awaitable<void> sleep_until(Clock::time_point at) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    co_await timer.async_wait(asio::use_awaitable);
}

// Each round waits with `until(deadline, ...)` for a value that a task on the pool brings at
// `value_at`, and says whether the value won.
using Round = awaitable<bool> (*)(asio::any_io_executor pool, Clock::time_point deadline,
                                  Clock::time_point value_at);

awaitable<void> send_at(OneshotSender<int> tx, Clock::time_point at) {
    co_await sleep_until(at);
    tx.send(42);
}

awaitable<bool> oneshot_round(asio::any_io_executor pool, Clock::time_point deadline,
                              Clock::time_point value_at) {
    auto channel = make_oneshot<int>();
    auto sender = spawn_task(pool, send_at(std::move(channel.first), value_at));
    auto got = co_await until(deadline, channel.second.receive());
    co_await sender.join();
    if (got) {
        EXPECT_EQ(*got, 42);
    } else {
        // The receive that lost took nothing: the value is there for the next.
        const auto late = co_await until(Clock::now() + kGenerous, channel.second.receive());
        EXPECT_EQ(late, std::optional<std::optional<int>>(42));
    }
    co_return got.has_value();
}

template <typename Guard>
awaitable<void> release_at(Guard guard, Clock::time_point at) {
    co_await sleep_until(at);
    guard.release();
}

// The value is a holder letting go of the lock; `take` is how the round takes it.
template <typename Lock, auto take>
awaitable<bool> lock_round(asio::any_io_executor pool, Clock::time_point deadline,
                           Clock::time_point value_at) {
    Lock lock;
    auto holder = spawn_task(pool, release_at(co_await (lock.*take)(), value_at));
    auto guard = co_await until(deadline, (lock.*take)());
    const bool won = guard.has_value();
    guard.reset();
    co_await holder.join();
    // A waiter that lost has left the queue: nobody holds the lock now.
    const auto again = co_await until(Clock::now() + kGenerous, (lock.*take)());
    EXPECT_TRUE(again.has_value());
    co_return won;
}

awaitable<void> store_at(WatchSender<int> tx, Clock::time_point at) {
    co_await sleep_until(at);
    tx.send(1);
}

awaitable<bool> watch_round(asio::any_io_executor pool, Clock::time_point deadline,
                            Clock::time_point value_at) {
    auto cell = make_watch(0);
    auto sender = spawn_task(pool, store_at(std::move(cell.first), value_at));
    auto changed = co_await until(deadline, cell.second.changed());
    co_await sender.join();
    if (changed) {
        EXPECT_TRUE(*changed);
    } else {
        // The change that came too late is still there for the next look.
        const auto late = co_await until(Clock::now() + kGenerous, cell.second.changed());
        EXPECT_EQ(late, true);
    }
    EXPECT_EQ(cell.second.value(), 1);
    co_return changed.has_value();
}

awaitable<bool> join_round(asio::any_io_executor pool, Clock::time_point deadline,
                           Clock::time_point value_at) {
    auto task = spawn_task(pool, sleep_until(value_at));
    const bool ended = co_await until(deadline, task.join());
    const bool joined = co_await until(Clock::now() + kGenerous, task.join());
    EXPECT_TRUE(joined);
    co_return ended;
}

struct Outcomes {
    int value_first = 0;
    int deadline_first = 0;
};

// Rounds back to back. The value's time is moved against the deadline after every round, later
// after the value won and earlier after the deadline won, so that both sides keep winning
// however fast this machine runs the rounds.
awaitable<Outcomes> lane(Round round, asio::any_io_executor pool) {
    constexpr auto kStep = microseconds(7);
    constexpr auto kReach = microseconds(2000);
    Outcomes outcomes;
    auto lag = microseconds(0);
    for (int i = 0; i < kRoundsPerLane; ++i) {
        const auto deadline = Clock::now() + microseconds(300);
        const bool value_won = co_await round(pool, deadline, deadline + lag);
        ++(value_won ? outcomes.value_first : outcomes.deadline_first);
        lag = std::clamp(value_won ? lag + kStep : lag - kStep, -kReach, kReach);
    }
    co_return outcomes;
}

struct RaceCase {
    const char* name;
    Round round;
    friend void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }
};

class DeadlineRace : public testing::TestWithParam<RaceCase> {};

TEST_P(DeadlineRace, EitherSideWinsAndTheWaitEndsCleanly) {
    Runtime rt(kThreads);
    std::vector<std::future<Outcomes>> lanes;
    for (int i = 0; i < kLanes; ++i) {
        lanes.push_back(
            asio::co_spawn(rt.executor(), lane(GetParam().round, rt.executor()), asio::use_future));
    }
    Outcomes total;
    for (auto& done : lanes) {
        const auto outcomes = test::get_within(done, test::kHangBound, "a lane of rounds");
        total.value_first += outcomes.value_first;
        total.deadline_first += outcomes.deadline_first;
    }
    // Both endings must have been raced often, or the test proves nothing.
    const int rounds = kLanes * kRoundsPerLane;
    EXPECT_GE(total.value_first, rounds / 10);
    EXPECT_GE(total.deadline_first, rounds / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, DeadlineRace,
    testing::Values(RaceCase{"OneshotReceive", oneshot_round},
                    RaceCase{"AsyncMutexLock", lock_round<AsyncMutex, &AsyncMutex::lock>},
                    RaceCase{"RwLockWrite", lock_round<RwLock, &RwLock::write>},
                    RaceCase{"WatchChanged", watch_round}, RaceCase{"TaskJoin", join_round}),
    [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmar::engine::sync
