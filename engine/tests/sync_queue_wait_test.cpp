// Sends that wait for room: they park until room, their deadline or a change of their gate, cost
// nothing meanwhile, and leave the queue sound whichever way they end.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::engine::sync {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

class SettableGate final : public SendGate {
  public:
    explicit SettableGate(Admission admission) : admission_(admission) {}
    Admission admission() const override { return admission_.load(); }
    void set(Admission admission) { admission_ = admission; }

  private:
    std::atomic<Admission> admission_;
};

// A send of `item` started on `ctx`; its outcome once it has ended.
std::future<Offer> start_send(asio::io_context& ctx, const Sender<int>& tx, int item,
                              QueueClock::duration wait, const SendGate* gate = nullptr) {
    return asio::co_spawn(
        ctx,
        [](Sender<int> tx, int item, QueueClock::time_point deadline,
           const SendGate* gate) -> awaitable<Offer> {
            co_return co_await tx.send_until(item, deadline, gate);
        }(tx, item, QueueClock::now() + wait, gate),
        asio::use_future);
}

std::vector<int> take_all(Receiver<int>& rx) {
    std::vector<int> got;
    while (auto item = rx.try_receive()) got.push_back(*item);
    return got;
}

bool ended(std::future<Offer>& outcome) {
    return outcome.wait_for(0s) == std::future_status::ready;
}

TEST(SyncQueueWait, AParkedSendRunsNothingUntilRoomComesThenGoesInItsTurn) {
    asio::io_context ctx;
    auto [tx, rx] = make_queue<int>(ctx.get_executor(), 1);
    ASSERT_TRUE(tx.try_send(1));
    auto first = start_send(ctx, tx, 2, 60s);
    auto second = start_send(ctx, tx, 3, 60s);
    ctx.poll();
    // Parked: not one handler runs while the queue stays full.
    EXPECT_EQ(ctx.run_for(100ms), 0u);
    EXPECT_FALSE(ended(first));

    EXPECT_EQ(rx.try_receive(), 1);
    ctx.poll();
    ASSERT_TRUE(ended(first));
    EXPECT_EQ(first.get(), Offer::taken);
    EXPECT_FALSE(ended(second)) << "one place freed, one send let in";
    EXPECT_EQ(rx.try_receive(), 2);
    ctx.poll();
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.get(), Offer::taken);
    EXPECT_EQ(take_all(rx), std::vector<int>{3});
}

TEST(SyncQueueWait, ADeadlineEndsTheWaitAndTheItemStaysWithTheCaller) {
    asio::io_context ctx;
    auto [tx, rx] = make_queue<int>(ctx.get_executor(), 1);
    ASSERT_TRUE(tx.try_send(1));
    auto kept = asio::co_spawn(
        ctx,
        [](Sender<int> tx) -> awaitable<std::pair<Offer, int>> {
            int item = 2;
            const Offer offer = co_await tx.send_until(item, QueueClock::now() + 50ms);
            co_return std::pair{offer, item};
        }(tx),
        asio::use_future);
    ctx.run_for(5s);
    ASSERT_TRUE(kept.wait_for(0s) == std::future_status::ready);
    EXPECT_EQ(kept.get(), (std::pair{Offer::timed_out, 2}));
    // The queue goes on as before: the place the send waited for is free for the next.
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_TRUE(tx.try_send(3));
    EXPECT_EQ(take_all(rx), std::vector<int>{3});
}

// The gate says how a send goes in, asked when it starts, when room comes and on recheck().
TEST(SyncQueueWait, TheGateLetsASendPastTheBoundOrRefusesIt) {
    asio::io_context ctx;
    auto [tx, rx] = make_queue<int>(ctx.get_executor(), 1);
    ASSERT_TRUE(tx.try_send(1));

    SettableGate past(Admission::past_bound);
    auto at_once = start_send(ctx, tx, 2, 60s, &past);
    SettableGate refused(Admission::refused);
    auto never = start_send(ctx, tx, 3, 60s, &refused);
    SettableGate later(Admission::bounded);
    auto waits = start_send(ctx, tx, 4, 60s, &later);
    SettableGate shut_later(Admission::bounded);
    auto shut = start_send(ctx, tx, 5, 60s, &shut_later);
    auto plain = start_send(ctx, tx, 6, 60s);
    ctx.poll();
    ASSERT_TRUE(ended(at_once));
    EXPECT_EQ(at_once.get(), Offer::taken);
    ASSERT_TRUE(ended(never));
    EXPECT_EQ(never.get(), Offer::refused);
    EXPECT_FALSE(ended(waits));

    // Changed gates count only once asked again: before that, the waits go on.
    later.set(Admission::past_bound);
    shut_later.set(Admission::refused);
    ctx.poll();
    EXPECT_FALSE(ended(waits));
    tx.recheck();
    ctx.poll();
    ASSERT_TRUE(ended(waits));
    EXPECT_EQ(waits.get(), Offer::taken);
    ASSERT_TRUE(ended(shut));
    EXPECT_EQ(shut.get(), Offer::refused);
    EXPECT_FALSE(ended(plain)) << "a send without a gate waits for room";

    EXPECT_EQ(take_all(rx), (std::vector<int>{1, 2, 4, 6}));
    ctx.poll();
    ASSERT_TRUE(ended(plain));
    EXPECT_EQ(plain.get(), Offer::taken);
}

// Past the bound, a send admitted within the allowance goes in only while the queue holds fewer
// than its capacity and allowance together; a full allowance turns it away at once, its item
// kept, and never holds back what may go past the bound whatever the queue holds.
TEST(SyncQueueWait, TheAllowancePastTheBoundIsFixed) {
    asio::io_context ctx;
    auto [tx, rx] = make_queue<int>(ctx.get_executor(), 1, 2);
    ASSERT_TRUE(tx.try_send(1));
    SettableGate allowed(Admission::within_allowance);
    SettableGate past(Admission::past_bound);
    SettableGate later(Admission::bounded);
    auto waits = start_send(ctx, tx, 7, 60s, &later);
    std::vector<std::future<Offer>> sends;
    for (int item : {2, 3, 4}) sends.push_back(start_send(ctx, tx, item, 60s, &allowed));
    sends.push_back(start_send(ctx, tx, 5, 60s, &past));
    sends.push_back(start_send(ctx, tx, 6, 60s, &allowed));
    ctx.poll();
    std::vector<Offer> outcomes;
    for (auto& send : sends) outcomes.push_back(ended(send) ? send.get() : Offer::timed_out);
    EXPECT_EQ(outcomes, (std::vector{Offer::taken, Offer::taken, Offer::no_room, Offer::taken,
                                     Offer::no_room}));

    // A waiting send let into the allowance finds it full as well.
    later.set(Admission::within_allowance);
    tx.recheck();
    ctx.poll();
    ASSERT_TRUE(ended(waits));
    EXPECT_EQ(waits.get(), Offer::no_room);

    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), 2);
    auto room_again = start_send(ctx, tx, 8, 60s, &allowed);
    ctx.restart();  // it ran out of work when the last wait ended
    ctx.poll();
    ASSERT_TRUE(ended(room_again));
    EXPECT_EQ(room_again.get(), Offer::taken);
    EXPECT_EQ(take_all(rx), (std::vector<int>{3, 5, 8}));
}

// Coroutines parked on a queue when their runtime goes are torn down with it and leave the queue
// as if they had never waited.
TEST(SyncQueueWait, WaitsParkedWhenTheRuntimeGoesLeaveTheQueueSound) {
    std::optional<std::pair<Sender<int>, Receiver<int>>> full;
    std::optional<Sender<int>> empty_tx;
    {
        asio::io_context ctx;
        full.emplace(make_queue<int>(ctx.get_executor(), 1));
        ASSERT_TRUE(full->first.try_send(1));
        auto [tx, rx] = make_queue<int>(ctx.get_executor(), 1);
        empty_tx = std::move(tx);
        asio::co_spawn(
            ctx, [](Sender<int> tx) -> awaitable<void> { co_await tx.send(2); }(full->first),
            asio::detached);
        asio::co_spawn(
            ctx,
            [](Receiver<int> rx) -> awaitable<void> { (void)co_await rx.receive(); }(std::move(rx)),
            asio::detached);
        ctx.poll();
    }
    // The waiting send went with its coroutine: taking makes room that nobody fills.
    auto& [tx, rx] = *full;
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    EXPECT_TRUE(tx.try_send(3));
    EXPECT_EQ(rx.try_receive(), 3);
    // The receiver went with its coroutine.
    EXPECT_FALSE(empty_tx->try_send(4));
}

}  // namespace
}  // namespace quelmar::engine::sync
