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
    engine::sync::Sender<UiEvent> ui_events, std::shared_ptr<LiveRuns> runs) {
    using engine::sync::Offer;
    while (std::optional<engine::EngineEvent> record = co_await engine_events.receive()) {
        const std::uint64_t run = std::visit([](const auto& r) { return r.run; }, *record);
        UiEvent event = to_ui_event(std::move(*record));
        // Put without suspending while there is room: a waiting send resumes through the
        // runtime's scheduler, on whichever worker it wakes, once per event. While the page is
        // behind, the places it frees are filled after short pauses, many at a time.
        auto try_once = [&] { return runs->try_put(run, ui_events, event); };
        const Offer offer = co_await engine::sync::offer_until(
            try_once, std::chrono::steady_clock::time_point::max());
        if (offer == Offer::refused && ui_events.receiver_gone()) co_return;
    }
}

}  // namespace quelmar::app
