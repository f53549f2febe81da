#include "quelmar/app/event_converter.hpp"

#include "quelmar/app/run_gates.hpp"
#include "quelmar/modbus/overloaded.hpp"

namespace quelmar::app {

UiEvent to_ui_event(engine::EngineEvent event) {
    return std::visit(modbus::Overloaded{
                          [](engine::State& s) -> UiEvent {
                              return UiEvent::ConnState{s.conn, std::move(s.text)};
                          },
                          [](engine::Traffic& t) -> UiEvent {
                              return UiEvent::Traffic{t.conn,
                                                      t.dir == engine::Direction::Rx ? "rx" : "tx",
                                                      hex_text(t.bytes), std::move(t.note)};
                          },
                      },
                      event);
}

namespace {

using engine::sync::Offer;

// The master run that made `record`, none for the rest.
const std::shared_ptr<const engine::RunStatus>& run_of(const engine::EngineEvent& record) {
    return std::visit(
        [](const auto& r) -> const std::shared_ptr<const engine::RunStatus>& { return r.run; },
        record);
}

// Offers one converted record as its gate allows; once the record is in, or never can be (the
// queue has gone, or a stopped run's record found no room left past the bound and is dropped),
// its run hears that it has passed.
boost::asio::awaitable<Offer> pass_on(const engine::sync::Sender<UiEvent>& ui_events,
                                      UiEvent& event, const engine::RunStatus* run,
                                      const PhaseChanges& changes, std::uint64_t seen) {
    const RecordGate gate(run, changes, seen);
    const Offer offer =
        co_await ui_events.send_until(event, engine::sync::QueueClock::time_point::max(), &gate);
    if (run && offer != Offer::withdrawn) run->record_done();
    co_return offer;
}

}  // namespace

boost::asio::awaitable<void> convert_engine_events(
    engine::sync::Receiver<engine::EngineEvent> engine_events,
    engine::sync::Sender<UiEvent> ui_events, std::shared_ptr<const PhaseChanges> changes) {
    // The record taken last, until the UI-event queue takes it, and the run that made it.
    std::optional<UiEvent> held;
    std::shared_ptr<const engine::RunStatus> held_run;
    std::uint64_t seen = changes->load();
    for (;;) {
        if (!held) {
            std::optional<engine::EngineEvent> record = co_await engine_events.receive();
            if (!record) co_return;
            held_run = run_of(*record);
            held = to_ui_event(std::move(*record));
        }
        const Offer offer = co_await pass_on(ui_events, *held, held_run.get(), *changes, seen);
        if (offer == Offer::refused) co_return;
        if (offer == Offer::taken || offer == Offer::no_room) {
            held.reset();
            held_run.reset();
            continue;
        }
        // Withdrawn: a run has moved on. The records of stopped runs go first, wherever they
        // stand: the stop must not wait for the page, nor the run after it overtake them. The
        // held record's run keeps its order, so its own records wait behind it.
        seen = changes->load();
        auto stopped_elsewhere = [held = held_run.get()](const engine::EngineEvent& record) {
            const engine::RunStatus* run = run_of(record).get();
            return run && run != held && run->phase() != engine::RunPhase::live;
        };
        while (auto record = engine_events.try_receive_if(stopped_elsewhere)) {
            const auto stopped = run_of(*record);
            UiEvent passing = to_ui_event(std::move(*record));
            if (co_await pass_on(ui_events, passing, stopped.get(), *changes, seen) ==
                Offer::refused) {
                co_return;
            }
        }
    }
}

}  // namespace quelmar::app
