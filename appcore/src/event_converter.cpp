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

std::shared_ptr<const engine::RunStatus> run_of(const engine::EngineEvent& record) {
    return std::visit([](const auto& r) { return r.run; }, record);
}

}  // namespace

boost::asio::awaitable<void> convert_engine_events(
    engine::sync::Receiver<engine::EngineEvent> engine_events,
    engine::sync::Sender<UiEvent> ui_events, std::shared_ptr<const PhaseChanges> changes) {
    using engine::sync::Offer;
    constexpr auto no_deadline = engine::sync::QueueClock::time_point::max();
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
        const RecordGate gate(held_run.get(), *changes, seen);
        const Offer offer = co_await ui_events.send_until(*held, no_deadline, &gate);
        if (offer == Offer::refused) co_return;
        if (offer == Offer::taken) {
            if (held_run) held_run->record_done();
            held.reset();
            held_run.reset();
            continue;
        }
        // Withdrawn: a run has moved on. The records of stopped runs go first, wherever they
        // stand: the stop must not wait for the page, nor the run after it overtake them. The
        // held record's run keeps its order, so its own records wait behind it.
        seen = changes->load();
        auto stopped_elsewhere = [held = held_run.get()](const engine::EngineEvent& record) {
            const engine::RunStatus* run =
                std::visit([](const auto& r) { return r.run.get(); }, record);
            return run && run != held && run->phase() != engine::RunPhase::live;
        };
        while (auto record = engine_events.try_receive_if(stopped_elsewhere)) {
            const auto stopped = run_of(*record);
            UiEvent passing = to_ui_event(std::move(*record));
            const RecordGate passes(stopped.get(), *changes, seen);
            const Offer passed = co_await ui_events.send_until(passing, no_deadline, &passes);
            stopped->record_done();
            if (passed == Offer::refused) co_return;
        }
    }
}

}  // namespace quelmar::app
