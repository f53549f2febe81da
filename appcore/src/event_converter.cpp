#include "quelmar/app/event_converter.hpp"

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
    for (;;) {
        // Records already queued are taken without suspending, which keeps a burst cheap.
        std::optional<engine::EngineEvent> record = engine_events.try_receive();
        if (!record) {
            if (engine_events.ended()) co_return;
            record = co_await engine_events.receive();
            if (!record) co_return;
        }
        UiEvent event = to_ui_event(std::move(*record));
        if (!co_await ui_events.send(std::move(event))) co_return;
    }
}

}  // namespace quelmar::app
