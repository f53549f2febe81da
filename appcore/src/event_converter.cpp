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

boost::asio::awaitable<void> convert_engine_events(
    engine::sync::Receiver<engine::EngineEvent> engine_events,
    engine::sync::Sender<UiEvent> ui_events) {
    while (std::optional<engine::EngineEvent> record = co_await engine_events.receive()) {
        const std::shared_ptr<const engine::RunStatus> run =
            std::visit([](const auto& r) { return r.run; }, *record);
        const RecordGate gate(run.get());
        UiEvent event = to_ui_event(std::move(*record));
        const auto offer =
            co_await ui_events.send_until(event, engine::sync::QueueClock::time_point::max(), &gate);
        if (offer == engine::sync::Offer::refused) co_return;
    }
}

}  // namespace quelmar::app
