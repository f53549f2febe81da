/*
 * Tests the master actor against a scripted device whose transport logs each request with its
 * start and finish times. The fixture spawns run_master_actor on a strand for connection 7 and
 * keeps the test's ends of the command queue, a bounded UI-event queue, the stop signal and the
 * shared run status. stop advances the run to stopping, sends a cut deadline, drops the command
 * sender, waits for the actor to end, advances to ended and drains the events. The tests cover
 * poll order and intervals, write priority, SetPolls, stopping, write deadlines, a full event
 * queue and the mapping of answers to outcomes. Pure tests check schedule building and request and
 * outcome mapping directly.
 */
#include "quelmar/app/actor.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <future>
#include <mutex>

#include "../../engine/tests/support/finish_within.hpp"
#include "quelmar/engine/runtime.hpp"
#include "quelmar/modbus/overloaded.hpp"
#include "support/ui_event_print.hpp"

namespace quelmar::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using modbus::Request;
using modbus::Response;

// The outcome text expected for an IllegalDataAddress exception, matched byte for byte by the
// exception tests below.
const std::string illegal_address_text =
    "ILLEGAL DATA ADDRESS \xE2\x80\x94 the requested address range does not exist on the device";

// Builds a poll whose name comes from its id, so id 3 gets "p3". Polls are enabled unless the last
// argument says otherwise.
PollDef poll(std::uint64_t id, PollFunction function, std::uint16_t start, std::uint16_t qty,
             std::uint64_t interval_ms, bool enabled = true) {
    return PollDef{id, "p" + std::to_string(id), function, start, qty, interval_ms, enabled};
}

// What a scripted device does with one request: how long it takes and what comes back.
struct Reply {
    // Time the device takes before answering; zero skips the timer entirely.
    std::chrono::milliseconds delay{0};
    // Returned to the actor as it is, so a script can give a response, NoResponse or a transport
    // error.
    engine::TransactionResult result;
};

// A device log shared between the test and the transport inside the actor.
struct DeviceLog {
    struct Entry {
        ActorClock::time_point started;
        ActorClock::time_point finished;
        Request request;
    };
    // Guards entries, because the transport appends on the runtime while the test thread reads.
    std::mutex mutex;
    std::vector<Entry> entries;

    // Copies under the lock so callers can read the entries without holding it.
    std::vector<Entry> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
    // Requests come in the order their transactions finished, since entries are only logged at the
    // end of a transaction.
    std::vector<Request> requests() {
        std::vector<Request> out;
        for (auto& e : snapshot()) out.push_back(e.request);
        return out;
    }
};

// Answers every read with as many zero values as asked, every write with its echo, unless the
// script says otherwise.
Reply default_reply(const Request& request) {
    // Read answers carry qty zero values, so ReadHolding of qty 1 gives {0}. Multiple writes echo
    // their start and the number of values written.
    return std::visit(
        modbus::Overloaded{
            [](const Request::ReadCoils& r) -> Reply {
                return {0ms, Response(Response::ReadCoils{std::vector<bool>(r.qty)})};
            },
            [](const Request::ReadDiscreteInputs& r) -> Reply {
                return {0ms, Response(Response::ReadDiscreteInputs{std::vector<bool>(r.qty)})};
            },
            [](const Request::ReadHoldingRegisters& r) -> Reply {
                return {
                    0ms,
                    Response(Response::ReadHoldingRegisters{std::vector<std::uint16_t>(r.qty)})};
            },
            [](const Request::ReadInputRegisters& r) -> Reply {
                return {0ms,
                        Response(Response::ReadInputRegisters{std::vector<std::uint16_t>(r.qty)})};
            },
            [](const Request::WriteSingleCoil& r) -> Reply {
                return {0ms, Response(Response::WriteSingleCoil{r.addr, r.on})};
            },
            [](const Request::WriteSingleRegister& r) -> Reply {
                return {0ms, Response(Response::WriteSingleRegister{r.addr, r.value})};
            },
            [](const Request::WriteMultipleCoils& r) -> Reply {
                return {0ms, Response(Response::WriteMultipleCoils{
                                 r.start, static_cast<std::uint16_t>(r.values.size())})};
            },
            [](const Request::WriteMultipleRegisters& r) -> Reply {
                return {0ms, Response(Response::WriteMultipleRegisters{
                                 r.start, static_cast<std::uint16_t>(r.values.size())})};
            },
        },
        request);
}

class ScriptedTransport : public MasterTransport {
  public:
    ScriptedTransport(std::shared_ptr<DeviceLog> log, std::function<Reply(const Request&)> script)
        : log_(std::move(log)), script_(std::move(script)) {}

    // Logs only after the delay. A transaction whose wait does not complete normally, for example
    // one cut short by a stop, leaves no entry, and the stop and deadline tests count on that.
    asio::awaitable<engine::TransactionResult> transaction(const Request& request) override {
        const auto started = ActorClock::now();
        // Without a script, every request gets default_reply.
        Reply reply = script_ ? script_(request) : default_reply(request);
        if (reply.delay > 0ms) {
            asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        {
            std::lock_guard lock(log_->mutex);
            log_->entries.push_back({started, ActorClock::now(), request});
        }
        co_return reply.result;
    }

  private:
    std::shared_ptr<DeviceLog> log_;
    std::function<Reply(const Request&)> script_;
};

// One running actor over a scripted device, with the test holding both queue ends.
class MasterActorTest : public testing::Test {
  protected:
    // `page_room`: the capacity of the UI-event queue, which nobody takes from unless the test
    // does.
    void start(std::vector<PollDef> polls, std::function<Reply(const Request&)> script = {},
               std::size_t page_room = 1024) {
        // Each start makes fresh queues and a fresh stop signal, so a test may start again after a
        // stop. The device log is kept unless the test replaces it.
        auto [commands_tx, commands_rx] = master_command_queue(rt.executor());
        commands = std::move(commands_tx);
        // The fixture keeps a copy of the UI sender so advance_run can queue phase events into the
        // same queue the actor writes to.
        auto [ui_tx_, ui_rx_] = engine::sync::make_queue<UiEvent>(rt.executor(), page_room);
        ui_tx = ui_tx_;
        ui_rx.emplace(std::move(ui_rx_));
        auto [stop_tx, stop_rx] = make_stop_signal();
        stop_signal.emplace(std::move(stop_tx));
        // The run status is shared with the actor through RunEvents, and the fixture advances its
        // phase around each stop.
        run = std::make_shared<engine::RunStatus>();
        RunEvents events{std::move(ui_tx_), run};
        // The strand keeps the actor's steps from running concurrently. The 7 is the connection
        // number that every expected UiEvent carries, and the future lets stop wait for the actor
        // to end.
        ended = asio::co_spawn(
            asio::make_strand(rt.executor()),
            run_master_actor(std::make_unique<ScriptedTransport>(log, std::move(script)),
                             std::move(polls), std::move(commands_rx), std::move(events),
                             std::move(stop_rx), 7),
            asio::use_future);
    }

    // The UI events queued so far, without waiting.
    std::vector<UiEvent> take_events() {
        // try_receive never waits, so this returns only what is queued at this moment.
        std::vector<UiEvent> events;
        while (auto e = ui_rx->try_receive()) events.push_back(std::move(*e));
        return events;
    }

    // Stops the actor as the connection table does (cutting the transaction in progress short
    // after `cut`), waits for its end and gives every UI event it queued since the last take,
    // "stopped" last.
    std::vector<UiEvent> stop(std::chrono::milliseconds cut = 1000ms) {
        // The order matters. The run is marked stopping before the signal, and the actor is sent a
        // deadline of now plus cut. After the actor has ended, the run is marked ended, so
        // "stopped" is the last event drained.
        advance_run(*run, engine::RunPhase::stopping, changes, ui_tx);
        stop_signal->send(ActorClock::now() + cut);
        commands.reset();
        EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
        advance_run(*run, engine::RunPhase::ended, changes, ui_tx);
        return take_events();
    }

    // Sends a Write with no claim and no deadline, then awaits its oneshot reply. A reply channel
    // that closes without a value becomes a "no reply" error, and finish_within fails the test if
    // no answer comes within kHangBound.
    WriteOutcome write(WriteOp op) {
        return quelmar::test::finish_within(
            rt,
            [](engine::sync::Sender<MasterCommand> tx,
               WriteOp op) -> asio::awaitable<WriteOutcome> {
                auto [reply_tx, reply_rx] = engine::sync::make_oneshot<WriteOutcome>();
                MasterCommand command =
                    MasterCommand::Write{std::move(op), std::move(reply_tx), nullptr};
                co_await tx.send(std::move(command));
                auto outcome = co_await reply_rx.receive();
                co_return outcome ? std::move(*outcome) : WriteOutcome(modbus::Err("no reply"));
            }(commands, std::move(op)),
            quelmar::test::kHangBound, "a write");
    }

    // try_send does not wait, so a full command queue fails the expectation instead of blocking
    // the test.
    void set_polls(std::vector<PollDef> polls) {
        EXPECT_TRUE(commands.try_send(MasterCommand::SetPolls{std::move(polls)}));
    }

    // Declared first so it is destroyed last, after the queues and futures that use its executor.
    engine::Runtime rt{2};
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    engine::sync::Sender<MasterCommand> commands;
    std::optional<StopSender> stop_signal;
    engine::sync::Sender<UiEvent> ui_tx;
    std::optional<engine::sync::Receiver<UiEvent>> ui_rx;
    std::shared_ptr<engine::RunStatus> run;
    PhaseChanges changes{0};
    std::future<void> ended;
};

// Keeps only holding-register reads, in log order, so polls told apart by start address can be
// compared as a list of numbers.
std::vector<std::uint16_t> holding_starts(const std::vector<Request>& requests) {
    std::vector<std::uint16_t> starts;
    for (const Request& r : requests) {
        if (auto* h = std::get_if<Request::ReadHoldingRegisters>(&r)) starts.push_back(h->start);
    }
    return starts;
}

// With intervals of 150, 400 and 600 ms and a 500 ms window, the first three polls run back to
// back. The fourth run must be A's, due about 150 ms after its first outcome, well before B's 400
// ms.
TEST_F(MasterActorTest, RunsEveryPollAtStartInListOrderThenOnItsOwnInterval) {
    // Polls told apart by their start address: A 1, B 2, C 3.
    start({poll(1, PollFunction::ReadHolding, 1, 1, 150),
           poll(2, PollFunction::ReadHolding, 2, 1, 400),
           poll(3, PollFunction::ReadHolding, 3, 1, 600)});
    std::this_thread::sleep_for(500ms);
    stop();
    auto entries = log->snapshot();
    ASSERT_GE(entries.size(), 4u);
    const auto starts = holding_starts(log->requests());
    EXPECT_EQ(std::vector<std::uint16_t>(starts.begin(), starts.begin() + 3),
              (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_LT(entries[2].started - entries[0].started, 100ms) << "back to back";
    // A's second run comes one interval after its first outcome was queued, before B's second.
    EXPECT_EQ(starts[3], 1);
    const auto gap = entries[3].started - entries[0].finished;
    EXPECT_GE(gap, 150ms);
    EXPECT_LT(gap, 150ms + 150ms);
}

// An interval of zero is still at least 1 ms between one run's finish and the next start.
TEST_F(MasterActorTest, IntervalZeroRunsAgainAfterOneMillisecond) {
    start({poll(1, PollFunction::ReadCoils, 0, 1, 0)});
    std::this_thread::sleep_for(200ms);
    stop();
    auto entries = log->snapshot();
    ASSERT_GE(entries.size(), 3u);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_GE(entries[i].started - entries[i - 1].finished, 1ms);
    }
}

// Both intervals are 10 s, so each poll runs once. A holds the device for 300 ms and then times
// out, and the write sent at 50 ms must wait for A. It then goes ahead of B, so the log reads A,
// the write, B.
TEST_F(MasterActorTest, WriteWaitsForThePollInProgressThenGoesBeforeOtherDuePolls) {
    // A times out after 300 ms; B is due meanwhile. The write comes while A waits.
    start({poll(1, PollFunction::ReadHolding, 1, 1, 10'000),
           poll(2, PollFunction::ReadHolding, 2, 1, 10'000)},
          [](const Request& r) -> Reply {
              auto* h = std::get_if<Request::ReadHoldingRegisters>(&r);
              if (h && h->start == 1) return {300ms, engine::TransportError::Timeout{}};
              return default_reply(r);
          });
    std::this_thread::sleep_for(50ms);
    auto outcome = write(write_op::Register{9, 42});
    EXPECT_TRUE(outcome.ok());
    // The write_result was queued before the reply came.
    auto events = take_events();
    ASSERT_GE(events.size(), 2u);
    // A's timeout outcome was queued before the write ran, so it comes first.
    EXPECT_TRUE(std::holds_alternative<UiEvent::Poll>(events[0]));
    EXPECT_EQ(events[1], UiEvent(UiEvent::WriteResult{7, true, "write accepted"}));
    std::this_thread::sleep_for(50ms);
    stop();

    auto requests = log->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], Request(Request::ReadHoldingRegisters{1, 1}));
    EXPECT_EQ(requests[1], Request(Request::WriteSingleRegister{9, 42}));
    EXPECT_EQ(requests[2], Request(Request::ReadHoldingRegisters{2, 1}));
}

// Poll 1 runs at start. SetPolls then runs the new list at once in list order, skipping disabled
// poll 3, which gives 2 then 1. The 60 s intervals rule out any repeat.
TEST_F(MasterActorTest, SetPollsForgetsTheOldScheduleAndRunsTheNewListAtOnce) {
    start({poll(1, PollFunction::ReadHolding, 1, 1, 60'000)});
    std::this_thread::sleep_for(50ms);
    set_polls({poll(2, PollFunction::ReadHolding, 2, 1, 60'000),
               poll(3, PollFunction::ReadHolding, 3, 1, 60'000, false),
               poll(1, PollFunction::ReadHolding, 1, 1, 60'000)});
    std::this_thread::sleep_for(100ms);
    stop();
    EXPECT_EQ(holding_starts(log->requests()), (std::vector<std::uint16_t>{1, 2, 1}));
}

// Both schedule slots carry id 5 and each runs the first poll with that id, so start 1 is read
// twice. The events are two identical outcomes plus "stopped".
TEST_F(MasterActorTest, DuplicatePollIdsBothRunTheFirstPoll) {
    start({poll(5, PollFunction::ReadHolding, 1, 1, 60'000),
           poll(5, PollFunction::ReadHolding, 2, 1, 60'000)});
    std::this_thread::sleep_for(100ms);
    auto events = stop();
    EXPECT_EQ(holding_starts(log->requests()), (std::vector<std::uint16_t>{1, 1}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], UiEvent(UiEvent::Poll{7, 5, PollOutcome::Registers{{0}}}));
    EXPECT_EQ(events[1], events[0]);
}

// The only poll is disabled, and SetPolls with an empty list leaves nothing to run, so only the
// two writes reach the device.
TEST_F(MasterActorTest, WithoutEnabledPollsOnlyWritesRun) {
    start({poll(1, PollFunction::ReadHolding, 1, 1, 1, false)});
    EXPECT_TRUE(write(write_op::Coil{3, true}).ok());
    set_polls({});
    EXPECT_TRUE(write(write_op::Coils{0, {true, false}}).ok());
    std::this_thread::sleep_for(50ms);
    stop();
    EXPECT_EQ(log->requests(),
              (std::vector<Request>{Request::WriteSingleCoil{3, true},
                                    Request::WriteMultipleCoils{0, {true, false}}}));
}

// A stop lets the poll in progress end by itself up to the stop's cut, or cuts it short there as a
// timeout; commands still queued are answered without reaching the device.
TEST_F(MasterActorTest, StoppingFinishesThePollInProgressAndRefusesQueuedCommands) {
    struct Case {
        std::chrono::milliseconds device_delay;
        std::chrono::milliseconds cut;
        engine::TransactionResult poll_result;
    };
    const auto timeout = engine::TransportError(engine::TransportError::Timeout{});
    const auto values = Response(Response::ReadInputRegisters{{0, 0}});
    // In the first case the device answers in 300 ms, within a 3 s cut, so the poll ends with
    // values. In the second the device would take 60 s, so the 300 ms cut ends the poll as a
    // timeout, and it is never logged.
    for (const Case& c : {Case{300ms, 3000ms, values}, Case{60'000ms, 300ms, timeout}}) {
        SCOPED_TRACE(c.cut.count());
        // A fresh log per case, because the previous case's actor used the old one.
        log = std::make_shared<DeviceLog>();
        auto polling = std::make_shared<std::atomic<bool>>(false);
        start({poll(1, PollFunction::ReadInput, 0, 2, 60'000)},
              [polling, c](const Request& r) -> Reply {
                  if (std::holds_alternative<Request::ReadInputRegisters>(r)) *polling = true;
                  Reply reply = default_reply(r);
                  reply.delay = c.device_delay;
                  return reply;
              });
        // The script sets polling as soon as the read begins, and waiting for it makes sure the
        // writes queue behind a poll in progress.
        const auto give_up = ActorClock::now() + 10s;
        while (!*polling && ActorClock::now() < give_up) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(*polling) << "the poll never began";
        // Queued behind the poll; the test holds the replies.
        std::vector<engine::sync::OneshotReceiver<WriteOutcome>> replies;
        for (std::uint16_t addr : {1, 2}) {
            auto [reply_tx, reply_rx] = engine::sync::make_oneshot<WriteOutcome>();
            replies.push_back(std::move(reply_rx));
            ASSERT_TRUE(commands.try_send(
                MasterCommand::Write{write_op::Register{addr, 1}, std::move(reply_tx), nullptr}));
        }
        // The replacement list, with an interval-zero poll, is queued too, and its poll must never
        // run.
        set_polls({poll(2, PollFunction::ReadCoils, 0, 1, 0)});

        const auto asked = ActorClock::now();
        auto events = stop(c.cut);
        // The stop must not take much longer than its cut, even when the device would take 60 s.
        EXPECT_LT(ActorClock::now() - asked, c.cut + 1s);
        const PollOutcome outcome = std::holds_alternative<Response>(c.poll_result)
                                        ? PollOutcome(PollOutcome::Registers{{0, 0}})
                                        : PollOutcome(PollOutcome::Error{timeout.text()});
        // Only the poll's outcome and "stopped" appear. The refused writes produce no write_result
        // events.
        EXPECT_EQ(events, (std::vector<UiEvent>{UiEvent::Poll{7, 1, outcome},
                                                UiEvent::ConnState{7, "stopped"}}));
        // Only the poll reached the device.
        EXPECT_EQ(log->requests().size(),
                  std::holds_alternative<Response>(c.poll_result) ? 1u : 0u);
        for (auto& reply : replies) {
            auto answer = quelmar::test::finish_within(
                rt, reply.receive(), quelmar::test::kHangBound, "the answer to a refused write");
            ASSERT_TRUE(answer.has_value());
            // Each queued write is still answered, with an error, instead of having its reply
            // channel dropped.
            EXPECT_EQ(*answer, WriteOutcome(modbus::Err("master actor is no longer running")));
        }
    }
}

// A write whose command gave up before the actor came to it is never sent; one that is under way
// when its deadline comes is cut short and answered as a timeout.
TEST_F(MasterActorTest, WritesEndByTheirCommandsDeadline) {
    // No polls run here, so the script only ever sees WriteSingleRegister requests. Address 2
    // would take 60 s.
    start({}, [](const Request& r) -> Reply {
        Reply reply = default_reply(r);
        if (std::get_if<Request::WriteSingleRegister>(&r)->addr == 2) reply.delay = 60'000ms;
        return reply;
    });
    auto withdrawn = std::make_shared<WriteClaim>();
    // Withdrawing the claim before the command is sent tells the actor to skip the write entirely.
    ASSERT_TRUE(withdrawn->withdraw());
    auto [first_tx, first_rx] = engine::sync::make_oneshot<WriteOutcome>();
    ASSERT_TRUE(commands.try_send(
        MasterCommand::Write{write_op::Register{1, 1}, std::move(first_tx), withdrawn}));
    auto [slow_tx, slow_rx] = engine::sync::make_oneshot<WriteOutcome>();
    const auto asked = ActorClock::now();
    ASSERT_TRUE(
        commands.try_send(MasterCommand::Write{write_op::Register{2, 1}, std::move(slow_tx),
                                               std::make_shared<WriteClaim>(), asked + 300ms}));
    const auto slow = quelmar::test::finish_within(rt, slow_rx.receive(), quelmar::test::kHangBound,
                                                   "the answer to a write cut short");
    // The answer comes near the deadline, not after the device's delay.
    EXPECT_LT(ActorClock::now() - asked, 2s);
    const auto timeout = engine::TransportError(engine::TransportError::Timeout{}).text();
    EXPECT_EQ(slow, WriteOutcome(modbus::Err(timeout)));
    // The withdrawn write was skipped: nothing answered it, nothing was sent for it.
    EXPECT_EQ(log->requests(), (std::vector<Request>{}));
    // Only the cut-short write reports a result. The withdrawn one queues nothing.
    EXPECT_EQ(take_events(), (std::vector<UiEvent>{UiEvent::WriteResult{7, false, timeout}}));
}

// With the page behind, the actor waits for room; a stop then neither waits for the page nor loses
// the outcome it was holding, the one of the poll in progress or "stopped": they go past the
// queue's bound, in order.
TEST_F(MasterActorTest, AStopWithThePageBehindQueuesTheRunsLastEventsPastTheBound) {
    // The event queue holds 2. Polls have interval zero and each takes 100 ms, so outcomes come
    // faster than nobody takes them.
    start(
        {poll(1, PollFunction::ReadHolding, 0, 1, 0)},
        [](const Request& r) -> Reply {
            Reply reply = default_reply(r);
            reply.delay = 100ms;
            return reply;
        },
        2);
    // Two outcomes fill the queue; the third waits for room, and no fourth poll runs meanwhile.
    const auto give_up = ActorClock::now() + 10s;
    while (log->requests().size() < 3 && ActorClock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    // Another 300 ms would allow about three more polls if the actor kept going without room, so
    // exactly 3 logged requests shows it is waiting.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(log->requests().size(), 3u) << "the actor went on polling without room";

    const auto asked = ActorClock::now();
    // The cut is 60 s, so returning within 2 s shows the stop neither waited for the queue nor for
    // a cut.
    const auto events = stop(60'000ms);
    EXPECT_LT(ActorClock::now() - asked, 2s) << "the stop waited for the page";
    const UiEvent outcome = UiEvent::Poll{7, 1, PollOutcome::Registers{{0}}};
    // One Poll event per logged request plus "stopped". With 3 requests that is 4 events, twice
    // the queue's capacity of 2.
    std::vector<UiEvent> expected(log->requests().size(), outcome);
    expected.push_back(UiEvent::ConnState{7, "stopped"});
    EXPECT_EQ(events, expected);
}

// Whatever keeps an actor going after its run has ended (a stop that gave up waiting for it),
// nothing it makes from then on is queued.
TEST_F(MasterActorTest, NothingIsQueuedOnceTheRunHasEnded) {
    start({poll(1, PollFunction::ReadHolding, 0, 1, 0)});
    const auto give_up = ActorClock::now() + 10s;
    // Waits for the first outcome so that the actor is running when the run is ended behind its
    // back.
    while (take_events().empty() && ActorClock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    // Ends the run without a stop signal, so the actor keeps polling.
    advance_run(*run, engine::RunPhase::ended, changes, ui_tx);
    take_events();
    const auto polled = log->requests().size();
    while (log->requests().size() < polled + 5 && ActorClock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(log->requests().size(), polled + 5) << "the actor stopped polling";
    EXPECT_EQ(take_events(), std::vector<UiEvent>{});
    // stop advances an already ended run, and no "stopped" event is queued for it.
    EXPECT_EQ(stop(), std::vector<UiEvent>{}) << "an ended run is not stopped again";
}

// A write's answer is owed by its deadline even while the page has no room for its result; the
// result is not lost: it follows once there is room.
TEST_F(MasterActorTest, AWriteIsAnsweredByItsDeadlineAndItsResultFollowsWhenThePageHasRoom) {
    // With a queue of one and a single poll every 60 s, the first outcome fills the queue and the
    // test takes nothing until the write is answered.
    start({poll(1, PollFunction::ReadHolding, 0, 1, 60'000)}, {}, 1);
    const auto give_up = ActorClock::now() + 10s;
    while (log->requests().empty() && ActorClock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    auto [reply_tx, reply_rx] = engine::sync::make_oneshot<WriteOutcome>();
    const auto asked = ActorClock::now();
    ASSERT_TRUE(
        commands.try_send(MasterCommand::Write{write_op::Register{3, 9}, std::move(reply_tx),
                                               std::make_shared<WriteClaim>(), asked + 300ms}));
    // Spawned on the runtime so the test thread can wait on a future with a timeout.
    auto answered = asio::co_spawn(rt.executor(), reply_rx.receive(), asio::use_future);
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
    // A default WriteOutcome is the success result. It arrives no earlier than the 300 ms
    // deadline, because the actor holds it while the queue is full.
    EXPECT_EQ(answered.get(), WriteOutcome());
    EXPECT_GE(ActorClock::now() - asked, 300ms);

    std::vector<UiEvent> events;
    // Drains repeatedly, because the write result can only enter the queue once the poll outcome
    // has been taken.
    while (events.size() < 2 && ActorClock::now() < give_up) {
        for (auto& e : take_events()) events.push_back(std::move(e));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(events, (std::vector<UiEvent>{UiEvent::Poll{7, 1, PollOutcome::Registers{{0}}},
                                            UiEvent::WriteResult{7, true, "write accepted"}}));
}

TEST_F(MasterActorTest, OutcomesOfDeviceAnswersAndFailures) {
    // Poll 2 asks for zero coils, which the script answers as a refused request.
    start({poll(1, PollFunction::ReadHolding, 0, 1, 60'000),
           poll(2, PollFunction::ReadCoils, 0, 0, 60'000)},
          [](const Request& r) -> Reply {
              if (std::holds_alternative<Request::ReadHoldingRegisters>(r)) {
                  return {0ms, engine::NoResponse{}};
              }
              if (std::holds_alternative<Request::WriteSingleCoil>(r)) {
                  return {0ms, Response(Response::Exception{
                                   5, modbus::ExceptionCode::IllegalDataAddress{}})};
              }
              if (std::holds_alternative<Request::WriteSingleRegister>(r)) {
                  return {0ms, engine::NoResponse{}};
              }
              if (std::holds_alternative<Request::WriteMultipleRegisters>(r)) {
                  return {0ms, engine::TransportError::ConnectionClosed{}};
              }
              // A read of zero coils is refused before anything is sent.
              return {0ms, engine::TransportError::RequestRefused{
                               modbus::RequestError::QuantityOutOfRange{1, 0, 1, 2000}}};
          });
    // Both polls run once at start, and their 60 s intervals keep them from running again during
    // the writes.
    std::this_thread::sleep_for(50ms);  // both polls have run
    const std::string rejected = "device rejected write: " + illegal_address_text;
    EXPECT_EQ(write(write_op::Coil{1, true}).error(), rejected);
    // A write answered by NoResponse counts as accepted, as the message says of a broadcast.
    EXPECT_TRUE(write(write_op::Register{1, 1}).ok()) << "a broadcast is accepted unanswered";
    EXPECT_EQ(write(write_op::Registers{1, {1}}).error(), "connection closed by device");
    auto events = stop();
    const std::string refused =
        engine::TransportError(engine::TransportError::RequestRefused{
                                   modbus::RequestError::QuantityOutOfRange{1, 0, 1, 2000}})
            .text();
    // Events follow the order of the work: the two poll outcomes, the three write results, then
    // "stopped".
    EXPECT_EQ(events, (std::vector<UiEvent>{
                          UiEvent::Poll{7, 1, PollOutcome::Error{"no response"}},
                          UiEvent::Poll{7, 2, PollOutcome::Error{refused}},
                          UiEvent::WriteResult{7, false, rejected},
                          UiEvent::WriteResult{7, true, "write accepted"},
                          UiEvent::WriteResult{7, false, "connection closed by device"},
                          UiEvent::ConnState{7, "stopped"},
                      }));
}

// The disabled poll gets no slot, the duplicate id 4 keeps both slots, and every slot is due at
// the given time. An empty list yields an empty schedule.
TEST(MasterActorPure, ScheduleHasOneSlotPerEnabledPollInListOrder) {
    const auto now = ActorClock::now();
    EXPECT_EQ(build_poll_schedule({poll(4, PollFunction::ReadCoils, 0, 1, 10),
                                   poll(2, PollFunction::ReadCoils, 0, 1, 10, false),
                                   poll(4, PollFunction::ReadCoils, 0, 1, 10)},
                                  now),
              (std::vector<PollSlot>{{4, now}, {4, now}}));
    EXPECT_TRUE(build_poll_schedule({}, now).empty());
}

TEST(MasterActorPure, RequestsOfWritesAndPolls) {
    EXPECT_EQ(write_request(write_op::Coil{5, true}), Request(Request::WriteSingleCoil{5, true}));
    EXPECT_EQ(write_request(write_op::Register{5, 700}),
              Request(Request::WriteSingleRegister{5, 700}));
    EXPECT_EQ(write_request(write_op::Coils{0, {true}}),
              Request(Request::WriteMultipleCoils{0, {true}}));
    EXPECT_EQ(write_request(write_op::Registers{3, {1, 2}}),
              Request(Request::WriteMultipleRegisters{3, {1, 2}}));
    EXPECT_EQ(read_request(poll(1, PollFunction::ReadCoils, 1, 2, 0)),
              Request(Request::ReadCoils{1, 2}));
    EXPECT_EQ(read_request(poll(1, PollFunction::ReadDiscreteInputs, 1, 2, 0)),
              Request(Request::ReadDiscreteInputs{1, 2}));
    EXPECT_EQ(read_request(poll(1, PollFunction::ReadHolding, 1, 2, 0)),
              Request(Request::ReadHoldingRegisters{1, 2}));
    EXPECT_EQ(read_request(poll(1, PollFunction::ReadInput, 1, 2, 0)),
              Request(Request::ReadInputRegisters{1, 2}));
}

// The test expects code 2 for IllegalDataAddress, while Other keeps its raw code 7. The Response
// exception's first field does not appear in the outcome. A write response to a read becomes an
// Error naming the response in debug form.
TEST(MasterActorPure, OutcomeOfEveryResponse) {
    EXPECT_EQ(read_outcome(Response::ReadCoils{{true, false}}),
              PollOutcome(PollOutcome::Bits{{true, false}}));
    EXPECT_EQ(read_outcome(Response::ReadDiscreteInputs{{true}}),
              PollOutcome(PollOutcome::Bits{{true}}));
    EXPECT_EQ(read_outcome(Response::ReadHoldingRegisters{{1, 2}}),
              PollOutcome(PollOutcome::Registers{{1, 2}}));
    EXPECT_EQ(read_outcome(Response::ReadInputRegisters{{}}),
              PollOutcome(PollOutcome::Registers{{}}));
    EXPECT_EQ(read_outcome(Response::Exception{3, modbus::ExceptionCode::IllegalDataAddress{}}),
              PollOutcome(PollOutcome::Exception{2, illegal_address_text}));
    EXPECT_EQ(read_outcome(Response::Exception{3, modbus::ExceptionCode::Other{7}}),
              PollOutcome(PollOutcome::Exception{
                  7, "Non-standard exception code (not defined by the Modbus specification)"}));
    EXPECT_EQ(read_outcome(Response::WriteSingleCoil{5, true}),
              PollOutcome(PollOutcome::Error{
                  "unexpected response to a read: WriteSingleCoil { addr: 5, on: true }"}));
}

}  // namespace
}  // namespace quelmar::app
