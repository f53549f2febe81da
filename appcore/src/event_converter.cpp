#include "quelmar/app/event_converter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    while (std::optional<engine::EngineEvent> record = co_await engine_events.receive()) {
        UiEvent event = to_ui_event(std::move(*record));
        // Put without suspending while there is room: a waiting send resumes through the
        // runtime's scheduler, on whichever worker it wakes, once per event.
        if (ui_events.try_send_keeping(event)) continue;
        // The page is behind. Taking each place the moment the forwarder frees it would wake
        // this task once per event at the page's pace; after a pause the places freed meanwhile
        // are filled in one go. The queue holds far more than the page takes in that time.
        pause.expires_after(UI_QUEUE_PAUSE);
        co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (!co_await ui_events.send(std::move(event))) co_return;
    }
}

}  // namespace quelmar::app
