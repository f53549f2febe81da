#include "quelmar/app/event_converter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/tests/support/finish_within.hpp"
#include "quelmar/app/run_gates.hpp"
#include "quelmar/engine/runtime.hpp"
#include "support/ui_event_print.hpp"

namespace quelmar::app {
namespace {

namespace asio = boost::asio;
using engine::sync::Receiver;

asio::awaitable<std::vector<UiEvent>> drain(Receiver<UiEvent>& rx) {
    std::vector<UiEvent> got;
    while (auto event = co_await rx.receive()) got.push_back(std::move(*event));
    co_return got;
}

// A converter running between a sink of its own and a UI-event queue of the given capacity; the
// converter ends once the sink's sender is reset and the queue is drained.
struct RunningConverter {
    explicit RunningConverter(std::size_t ui_capacity)
        : ui(engine::sync::make_queue<UiEvent>(rt.executor(), ui_capacity)) {
        auto [engine_tx, engine_rx] = engine::sync::make_queue<engine::EngineEvent>(
            rt.executor(), ENGINE_EVENT_QUEUE_CAPACITY);
        asio::co_spawn(rt.executor(),
                       convert_engine_events(std::move(engine_rx), std::move(ui.first),
                                             std::make_shared<PhaseChanges>(0)),
                       asio::detached);
        sink = engine::EventSink{std::move(engine_tx)};
    }

    engine::Runtime rt{2};
    std::pair<engine::sync::Sender<UiEvent>, Receiver<UiEvent>> ui;
    engine::EventSink sink;
};

TEST(EventConverter, TurnsRecordsIntoUiEventsInOrder) {
    RunningConverter converter(1024);
    auto& [rt, ui, sink] = converter;
    auto& ui_rx = ui.second;
    const std::vector<std::uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06,
                                            0x01, 0x03, 0x00, 0x00, 0x00, 0x08};
    engine::send_state(sink, 1, "listening on 127.0.0.1:502");
    engine::send_traffic(sink, 2, engine::Direction::Tx, request, "request");
    engine::send_traffic(sink, 2, engine::Direction::Rx, {}, "response");
    sink.sender.reset();  // the last sender: the converter drains the queue and ends

    EXPECT_EQ(
        quelmar::test::finish_within(rt, drain(ui_rx), quelmar::test::kHangBound, "the drain"),
        (std::vector<UiEvent>{
            UiEvent::ConnState{1, "listening on 127.0.0.1:502"},
            UiEvent::Traffic{2, "tx", "00 01 00 00 00 06 01 03 00 00 00 08", "request"},
            UiEvent::Traffic{2, "rx", "", "response"},
        }));
}

// With the page stalled, engine tasks go on and lose records once both queues are full, while a
// producer that puts UI events directly waits for room and loses nothing.
TEST(EventConverter, StalledPageDropsEngineRecordsButNeverUiEvents) {
    engine::Runtime rt(2);
    auto [ui_tx, ui_rx] = engine::sync::make_queue<UiEvent>(rt.executor(), UI_EVENT_QUEUE_CAPACITY);
    auto [engine_tx, engine_rx] =
        engine::sync::make_queue<engine::EngineEvent>(rt.executor(), ENGINE_EVENT_QUEUE_CAPACITY);
    asio::co_spawn(
        rt.executor(),
        convert_engine_events(std::move(engine_rx), ui_tx, std::make_shared<PhaseChanges>(0)),
        asio::detached);
    engine::EventSink sink{engine_tx};
    engine_tx.reset();

    constexpr int records = 3000;
    constexpr int direct = 20;
    // An actor-like producer: its events wait for room instead of being dropped.
    asio::co_spawn(
        rt.executor(),
        [](engine::sync::Sender<UiEvent> tx) -> asio::awaitable<void> {
            for (int i = 0; i < direct; ++i) {
                UiEvent event = UiEvent::WriteResult{9, true, std::to_string(i)};
                co_await tx.send(std::move(event));
            }
        }(ui_tx),
        asio::detached);
    ui_tx.reset();
    for (int i = 0; i < records; ++i) engine::send_state(sink, 1, std::to_string(i));
    sink.sender.reset();
    // Give the converter time to block on the full UI queue before the page wakes up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto got =
        quelmar::test::finish_within(rt, drain(ui_rx), quelmar::test::kHangBound, "the drain");
    std::vector<int> states;
    std::vector<int> writes;
    for (const UiEvent& e : got) {
        if (auto* s = std::get_if<UiEvent::ConnState>(&e)) states.push_back(std::stoi(s->state));
        if (auto* w = std::get_if<UiEvent::WriteResult>(&e)) writes.push_back(std::stoi(w->text));
    }
    std::vector<int> all_direct(direct);
    for (int i = 0; i < direct; ++i) all_direct[i] = i;
    EXPECT_EQ(writes, all_direct);
    // At most what both queues hold plus the record in the converter's hands got through, in
    // the order reported; the rest was lost.
    EXPECT_LT(states.size(), std::size_t{records});
    EXPECT_GE(states.size(), ENGINE_EVENT_QUEUE_CAPACITY);
    EXPECT_LE(states.size(), UI_EVENT_QUEUE_CAPACITY + ENGINE_EVENT_QUEUE_CAPACITY + 1);
    EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
    EXPECT_EQ(states.front(), 0);
}

// A page slower than the records but never so slow that the engine-event queue fills: the UI
// queue is found full again and again, and still every record arrives, in order.
TEST(EventConverter, APageThatKeepsFallingBehindStillGetsEveryRecordInOrder) {
    RunningConverter converter(4);
    auto& [rt, ui, sink] = converter;
    auto& ui_rx = ui.second;
    constexpr int records = 300;
    for (int i = 0; i < records; ++i) engine::send_state(sink, 1, std::to_string(i));
    sink.sender.reset();

    auto got = quelmar::test::finish_within(
        rt,
        [](Receiver<UiEvent>& rx) -> asio::awaitable<std::vector<int>> {
            std::vector<int> states;
            asio::steady_timer slow(co_await asio::this_coro::executor);
            while (auto event = co_await rx.receive()) {
                states.push_back(std::stoi(std::get<UiEvent::ConnState>(*event).state));
                slow.expires_after(std::chrono::microseconds(200));
                co_await slow.async_wait(asio::use_awaitable);
            }
            co_return states;
        }(ui_rx),
        quelmar::test::kHangBound, "the slow page");
    std::vector<int> all(records);
    for (int i = 0; i < records; ++i) all[i] = i;
    EXPECT_EQ(got, all);
}

// The converter and both queues on one thread that the test turns by hand; the UI-event queue has
// room for two, and two more for stopped runs' records, and nobody takes from it until the test
// drains it.
struct StalledPage {
    StalledPage() {
        auto [engine_tx, engine_rx] =
            engine::sync::make_queue<engine::EngineEvent>(ctx.get_executor(), 16);
        asio::co_spawn(ctx, convert_engine_events(std::move(engine_rx), ui.first, changes),
                       asio::detached);
        slave = engine::EventSink{engine_tx};
        master = engine::EventSink{std::move(engine_tx), nullptr, run};
    }

    void advance(engine::RunPhase to) { advance_run(*run, to, *changes, ui.first); }

    // Everything the page gets once it takes events again and every sender has gone.
    std::vector<UiEvent> drained() {
        slave.sender.reset();
        master.sender.reset();
        ui.first.reset();
        auto got = asio::co_spawn(ctx, drain(ui.second), asio::use_future);
        ctx.run_for(std::chrono::seconds(10));
        if (got.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ADD_FAILURE() << "the page's queue never ended";
            return {};
        }
        return got.get();
    }

    asio::io_context ctx;
    std::pair<engine::sync::Sender<UiEvent>, Receiver<UiEvent>> ui =
        engine::sync::make_queue<UiEvent>(ctx.get_executor(), 2, 2);
    std::shared_ptr<PhaseChanges> changes = std::make_shared<PhaseChanges>(0);
    std::shared_ptr<engine::RunStatus> run = std::make_shared<engine::RunStatus>();
    engine::EventSink slave;
    engine::EventSink master;
};

// A stopping run's records go in at once, past a full queue and ahead of a producer that waits for
// room; what a run reports after its end is dropped.
TEST(EventConverter, AStoppingRunsRecordsPassAFullQueueAndNothingComesAfterItsEnd) {
    StalledPage page;
    engine::send_state(page.slave, 1, "fills");
    engine::send_state(page.slave, 1, "the page's queue");
    page.ctx.poll();
    asio::co_spawn(
        page.ctx,
        [](engine::sync::Sender<UiEvent> tx) -> asio::awaitable<void> {
            UiEvent event = UiEvent::ConnState{9, "waits for room"};
            co_await tx.send(std::move(event));
        }(page.ui.first),
        asio::detached);
    page.ctx.poll();
    engine::send_state(page.master, 2, "made while live");
    page.ctx.poll();
    page.advance(engine::RunPhase::stopping);
    engine::send_state(page.master, 2, "made while stopping");
    page.ctx.poll();
    page.advance(engine::RunPhase::ended);
    engine::send_state(page.master, 2, "made after the end");

    EXPECT_EQ(page.drained(), (std::vector<UiEvent>{
                                  UiEvent::ConnState{1, "fills"},
                                  UiEvent::ConnState{1, "the page's queue"},
                                  UiEvent::ConnState{2, "made while live"},
                                  UiEvent::ConnState{2, "made while stopping"},
                                  UiEvent::ConnState{9, "waits for room"},
                              }));
}

// Records of a run whose stop is asked for pass a record of another connection that waits for
// room ahead of them, in their own order; once they are all through, the stop hears of it.
TEST(EventConverter, AStoppingRunsRecordsOvertakeARecordWaitingForRoom) {
    StalledPage page;
    for (const char* text : {"fills", "the page's queue", "waits for room"}) {
        engine::send_state(page.slave, 1, text);
    }
    engine::send_state(page.master, 2, "request");
    engine::send_state(page.master, 2, "response");
    page.ctx.poll();
    auto done = asio::co_spawn(page.ctx, page.run->records_done(), asio::use_future);
    page.ctx.poll();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    page.advance(engine::RunPhase::stopping);
    page.ctx.poll();
    page.advance(engine::RunPhase::ended);
    page.ctx.poll();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the stop never heard that its records had passed";
    EXPECT_EQ(page.drained(), (std::vector<UiEvent>{
                                  UiEvent::ConnState{1, "fills"},
                                  UiEvent::ConnState{1, "the page's queue"},
                                  UiEvent::ConnState{2, "request"},
                                  UiEvent::ConnState{2, "response"},
                                  UiEvent::ConnState{1, "waits for room"},
                              }));
}

// However many records a stopping run makes, only the queue's allowance of them passes its bound;
// the rest are dropped and count as passed, so the stop does not wait for them. The actor's own
// events still go in after them.
TEST(EventConverter, AStoppingRunsRecordsPassTheBoundOnlyAsFarAsTheAllowance) {
    StalledPage page;
    engine::send_state(page.slave, 1, "fills");
    engine::send_state(page.slave, 1, "the page's queue");
    page.ctx.poll();
    page.advance(engine::RunPhase::stopping);
    for (int i = 0; i < 10; ++i) engine::send_state(page.master, 2, "stale " + std::to_string(i));
    page.ctx.poll();
    auto done = asio::co_spawn(page.ctx, page.run->records_done(), asio::use_future);
    page.ctx.poll();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the stop waits for records that were dropped";
    const ActorEventGate actor(page.run.get());
    UiEvent stopped = UiEvent::ConnState{2, "stopped"};
    auto put = asio::co_spawn(
        page.ctx,
        page.ui.first.send_until(stopped, engine::sync::QueueClock::time_point::max(), &actor),
        asio::use_future);
    page.ctx.poll();
    ASSERT_EQ(put.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(put.get(), engine::sync::Offer::taken);

    EXPECT_EQ(page.drained(), (std::vector<UiEvent>{
                                  UiEvent::ConnState{1, "fills"},
                                  UiEvent::ConnState{1, "the page's queue"},
                                  UiEvent::ConnState{2, "stale 0"},
                                  UiEvent::ConnState{2, "stale 1"},
                                  UiEvent::ConnState{2, "stopped"},
                              }));
}

TEST(EventConverter, EndsWhenThePageSideHasGone) {
    engine::Runtime rt(2);
    auto [engine_tx, engine_rx] =
        engine::sync::make_queue<engine::EngineEvent>(rt.executor(), ENGINE_EVENT_QUEUE_CAPACITY);
    std::promise<void> ended;
    {
        auto [ui_tx, ui_rx] = engine::sync::make_queue<UiEvent>(rt.executor(), 4);
        asio::co_spawn(
            rt.executor(),
            convert_engine_events(std::move(engine_rx), ui_tx, std::make_shared<PhaseChanges>(0)),
            [&ended](std::exception_ptr) { ended.set_value(); });
    }
    // The engine side is still open: only the closed UI queue can end the converter.
    engine::EventSink{engine_tx}.emit(engine::State{1, "x"});
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace quelmar::app
