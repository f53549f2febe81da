#pragma once
// Turns the engine's records into UI events. Engine tasks never wait when they report; the
// converter is where waiting happens, so a slow page costs engine records, never UI events.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "quelmar/app/run_gates.hpp"
#include "quelmar/app/ui_event.hpp"
#include "quelmar/engine/events.hpp"
#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::app {

// Capacity of the queue between engine tasks and the converter.
inline constexpr std::size_t ENGINE_EVENT_QUEUE_CAPACITY = 1024;

UiEvent to_ui_event(engine::EngineEvent event);

// Runs until the engine-event queue has ended and is drained, or the UI-event queue has closed.
// Waits for room for the records of live runs and of slaves; those of a stopped run go in at once,
// ahead of the others, whenever `changes` says a run has moved on, as far as the UI-event queue's
// allowance beyond its bound, and are dropped past it.
boost::asio::awaitable<void> convert_engine_events(
    engine::sync::Receiver<engine::EngineEvent> engine_events,
    engine::sync::Sender<UiEvent> ui_events, std::shared_ptr<const PhaseChanges> changes);

}  // namespace quelmar::app
