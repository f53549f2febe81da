/*
 * Runs one Modbus master as a coroutine that waits for commands and, whenever the earliest poll
 * slot falls due, runs that poll through the transport. Each transaction is raced against a cut:
 * the stop signal for polls, the command's own deadline for writes. Polls are held as definitions
 * plus a schedule of due times keyed by poll id. Each poll outcome and write result becomes a UI
 * event offered through the run's gate, and a write also answers on its own reply channel. After a
 * stop, queued commands are refused and a final "stopped" state event is offered.
 */
#include "quelmar/app/actor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quelmar/modbus/overloaded.hpp"

namespace quelmar::app {

namespace asio = boost::asio;

// Makes one slot per enabled poll, all due at `now`, in list order. An empty or all-disabled list
// gives an empty schedule, so `next_due` has nothing and the actor waits on commands alone.
std::vector<PollSlot> build_poll_schedule(const std::vector<PollDef>& polls,
                                          ActorClock::time_point now) {
    std::vector<PollSlot> schedule;
    for (const PollDef& poll : polls) {
        if (poll.enabled) schedule.push_back(PollSlot{poll.id, now});
    }
    return schedule;
}

// Maps each write kind one to one onto the matching Modbus write function, passing addresses and
// values through unchanged.
modbus::Request write_request(const WriteOp& op) {
    return std::visit(modbus::Overloaded{
                          [](const write_op::Coil& w) -> modbus::Request {
                              return modbus::Request::WriteSingleCoil{w.addr, w.on};
                          },
                          [](const write_op::Register& w) -> modbus::Request {
                              return modbus::Request::WriteSingleRegister{w.addr, w.value};
                          },
                          [](const write_op::Coils& w) -> modbus::Request {
                              return modbus::Request::WriteMultipleCoils{w.start, w.values};
                          },
                          [](const write_op::Registers& w) -> modbus::Request {
                              return modbus::Request::WriteMultipleRegisters{w.start, w.values};
                          },
                      },
                      op);
}

// `ReadInput` breaks out of the switch to the final return. That return also catches any value
// outside the four enumerators, so every input yields some read request.
modbus::Request read_request(const PollDef& poll) {
    switch (poll.function) {
        case PollFunction::ReadCoils:
            return modbus::Request::ReadCoils{poll.start, poll.qty};
        case PollFunction::ReadDiscreteInputs:
            return modbus::Request::ReadDiscreteInputs{poll.start, poll.qty};
        case PollFunction::ReadHolding:
            return modbus::Request::ReadHoldingRegisters{poll.start, poll.qty};
        case PollFunction::ReadInput:
            break;
    }
    return modbus::Request::ReadInputRegisters{poll.start, poll.qty};
}

// Coil and discrete-input reads both become bits, and holding and input reads both become
// registers. A device exception keeps its wire code and text.
PollOutcome read_outcome(const modbus::Response& response) {
    return std::visit(
        modbus::Overloaded{
            [](const modbus::Response::ReadCoils& r) -> PollOutcome {
                return PollOutcome::Bits{r.coils};
            },
            [](const modbus::Response::ReadDiscreteInputs& r) -> PollOutcome {
                return PollOutcome::Bits{r.coils};
            },
            [](const modbus::Response::ReadHoldingRegisters& r) -> PollOutcome {
                return PollOutcome::Registers{r.values};
            },
            [](const modbus::Response::ReadInputRegisters& r) -> PollOutcome {
                return PollOutcome::Registers{r.values};
            },
            [](const modbus::Response::Exception& r) -> PollOutcome {
                return PollOutcome::Exception{r.code.wire_code(), std::string(r.code.text())};
            },
            [&response](const auto&) -> PollOutcome {
                return PollOutcome::Error{
                    fmt::format("unexpected response to a read: {}", response.debug_text())};
            },
        },
        response);
}

namespace {

using engine::sync::Offer;

// The error text that every write refused after a stop is answered with.
const char* const actor_gone = "master actor is no longer running";

// Completes once `deadline` is reached, at once if it is already past. A write races its
// transaction against this.
asio::awaitable<void> expiry(ActorClock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

// Events are built as named values before they are sent: g++ 12 miscompiles a coroutine argument
// converted from a temporary inside a co_await.
class MasterActor {
  public:
    // Relies on declaration order: `schedule_` is built from `polls_` after `polls_` has been
    // moved in, and `gate_` reads `events_.run` after `events_` is initialised.
    MasterActor(std::unique_ptr<MasterTransport> transport, std::vector<PollDef> polls,
                RunEvents events, StopReceiver stop, std::uint64_t conn)
        : transport_(std::move(transport)),
          polls_(std::move(polls)),
          schedule_(build_poll_schedule(polls_, ActorClock::now())),
          events_(std::move(events)),
          gate_(events_.run.get()),
          stop_(std::move(stop)),
          conn_(conn) {}

    // Commands and polls never overlap: each write or poll is awaited in full before the next
    // receive. With no slots the wait has no deadline.
    asio::awaitable<void> run(engine::sync::Receiver<MasterCommand>& commands) {
        while (!stop_.requested()) {
            const auto next = next_due();
            auto received =
                co_await commands.receive_until(next ? *next : ActorClock::time_point::max());
            if (received.timed_out) {
                // A stop may have arrived while waiting, so no new poll starts after it.
                if (!stop_.requested()) co_await run_poll();
                continue;
            }
            // Neither a timeout nor an item means the command queue has closed.
            if (!received.item) break;
            MasterCommand& command = *received.item;
            if (stop_.requested()) {
                refuse(command);
            } else if (auto* set = std::get_if<MasterCommand::SetPolls>(&command)) {
                // Every due time of the old list is forgotten: the new polls are due at once.
                polls_ = std::move(set->polls);
                schedule_ = build_poll_schedule(polls_, ActorClock::now());
            } else {
                // Any command that is not `SetPolls` is handled as a write.
                co_await run_write(std::get<MasterCommand::Write>(command));
            }
        }
        // The stop that ended the loop holds the manager lock, under which alone commands are
        // queued: whatever is queued is there already.
        while (auto command = commands.try_receive()) refuse(*command);
        // The final state event is offered only after the queue has been drained.
        UiEvent stopped = UiEvent::ConnState{conn_, "stopped"};
        co_await put(stopped);
    }

  private:
    // Waits for room while the run is live and no longer than `deadline`; a stopping run's event
    // goes in at once, an ended run's is dropped.
    asio::awaitable<Offer> put(UiEvent& event,
                               ActorClock::time_point deadline = ActorClock::time_point::max()) {
        // Returns the queue's verdict so callers can tell whether the event went in by `deadline`.
        co_return co_await events_.queue.send_until(event, deadline, &gate_);
    }

    // A stopped run carries out nothing more: commands still queued are answered, not done.
    void refuse(MasterCommand& command) {
        if (auto* write = std::get_if<MasterCommand::Write>(&command)) {
            // A claimed write is answered only if this side wins the claim. If the waiting caller
            // took it first, it has answered already.
            if (!write->claim || write->claim->take()) write->reply.send(modbus::Err(actor_gone));
        }
    }

    // The transaction, or a timeout once `cut` completes first.
    asio::awaitable<engine::TransactionResult> transaction(const modbus::Request& request,
                                                           asio::awaitable<void> cut) {
        using namespace asio::experimental::awaitable_operators;
        // The `||` operator runs both awaitables and cancels whichever has not finished when the
        // other completes.
        auto exchange = transport_->transaction(request);
        // The operator widens the result's own variant by the cut's monostate.
        auto first = co_await (std::move(exchange) || std::move(cut));
        // A monostate means the cut finished first and the transaction reports a timeout.
        // Otherwise the transport's own result is passed through.
        co_return std::visit(
            modbus::Overloaded{
                [](std::monostate) -> engine::TransactionResult {
                    return engine::TransportError::Timeout{};
                },
                [](auto& result) -> engine::TransactionResult { return std::move(result); },
            },
            first);
    }

    // Earliest due time over all slots, or none when the schedule is empty.
    std::optional<ActorClock::time_point> next_due() const {
        std::optional<ActorClock::time_point> earliest;
        for (const PollSlot& slot : schedule_) {
            if (!earliest || slot.due < *earliest) earliest = slot.due;
        }
        return earliest;
    }

    // Picks the overdue slot with the earliest due time, with ties going to the lower index. For
    // example, of slots due 5 ms and 20 ms ago, the second is run.
    asio::awaitable<void> run_poll() {
        const auto now = ActorClock::now();
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < schedule_.size(); ++i) {
            if (schedule_[i].due > now) continue;
            if (!chosen || schedule_[i].due < schedule_[*chosen].due) chosen = i;
        }
        // The wake-up may find nothing due; the loop simply waits again.
        if (!chosen) co_return;
        const std::uint64_t poll_id = schedule_[*chosen].poll_id;
        auto poll = std::find_if(polls_.begin(), polls_.end(), [poll_id](const PollDef& p) {
            return p.id == poll_id && p.enabled;
        });
        // A slot whose poll is missing or disabled is dropped rather than run.
        if (poll == polls_.end()) {
            schedule_.erase(schedule_.begin() + static_cast<std::ptrdiff_t>(*chosen));
            co_return;
        }
        // An interval of 0 ms is treated as 1 ms.
        const std::uint64_t interval_ms = std::max<std::uint64_t>(poll->interval_ms, 1);
        const modbus::Request request = read_request(*poll);
        // A stop lets the poll in progress finish, up to its cut.
        auto cut = stop_.reached();
        auto result = co_await transaction(request, std::move(cut));
        PollOutcome outcome =
            std::visit(modbus::Overloaded{
                           [](const modbus::Response& r) { return read_outcome(r); },
                           [](const engine::NoResponse&) -> PollOutcome {
                               // A transaction with no response is reported as a poll error.
                               return PollOutcome::Error{"no response"};
                           },
                           [](const engine::TransportError& e) -> PollOutcome {
                               return PollOutcome::Error{e.text()};
                           },
                       },
                       result);
        UiEvent event = UiEvent::Poll{conn_, poll_id, std::move(outcome)};
        co_await put(event);
        // Counted from when the outcome was queued: a slow device or a full UI queue stretches
        // the period, and missed periods are never made up.
        schedule_[*chosen].due = engine::deadline_after(engine::transaction_timeout(interval_ms));
    }

    // A write is awaited to completion before the actor takes another command or poll.
    asio::awaitable<void> run_write(MasterCommand::Write& command) {
        // Withdrawn: the command gave up waiting and has answered already.
        if (command.claim && !command.claim->take()) co_return;
        const modbus::Request request = write_request(command.op);
        // The write's cut is its own deadline, not the stop, so a stop does not shorten a write
        // already started.
        auto cut = expiry(command.deadline);
        auto result = co_await transaction(request, std::move(cut));
        WriteOutcome outcome =
            std::visit(modbus::Overloaded{
                           [](const modbus::Response& r) -> WriteOutcome {
                               if (auto* e = std::get_if<modbus::Response::Exception>(&r)) {
                                   return modbus::Err(
                                       fmt::format("device rejected write: {}", e->code.text()));
                               }
                               return {};
                           },
                           [](const engine::NoResponse&) -> WriteOutcome { return {}; },
                           [](const engine::TransportError& e) -> WriteOutcome {
                               return modbus::Err(e.text());
                           },
                       },
                       result);
        // The UI event carries success and either "write accepted" or the error text.
        UiEvent event = UiEvent::WriteResult{
            conn_, outcome.ok(), outcome.ok() ? std::string("write accepted") : outcome.error()};
        // The answer is owed by the deadline even when the page has no room for the event by
        // then; the event still follows once there is.
        const Offer offer = co_await put(event, command.deadline);
        command.reply.send(std::move(outcome));
        // This second offer has no deadline, so the actor waits here for room before taking
        // anything else.
        if (offer == Offer::timed_out) co_await put(event);
    }

    std::unique_ptr<MasterTransport> transport_;
    std::vector<PollDef> polls_;
    // Due times of the polls, one slot per enabled poll id.
    std::vector<PollSlot> schedule_;
    RunEvents events_;
    const ActorEventGate gate_;
    StopReceiver stop_;
    // Connection id stamped on every event this actor emits.
    std::uint64_t conn_;
};

}  // namespace

// The actor and the command receiver both live in this coroutine frame, which outlasts `run`, so
// the reference passed to `run` stays valid.
asio::awaitable<void> run_master_actor(std::unique_ptr<MasterTransport> transport,
                                       std::vector<PollDef> polls,
                                       engine::sync::Receiver<MasterCommand> commands,
                                       RunEvents events, StopReceiver stop, std::uint64_t conn) {
    MasterActor actor(std::move(transport), std::move(polls), std::move(events), std::move(stop),
                      conn);
    co_await actor.run(commands);
}

}  // namespace quelmar::app
