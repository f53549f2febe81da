#pragma once
// How a master run's events go onto the UI-event queue. While the run is live they wait for room
// like every other event. Once its stop is asked for they go in at once, past the queue's bound:
// the stop must neither wait for the page nor lose what the run made before it answered, and a
// stopping run makes only a few more events (the outcome of the transaction in progress and
// "stopped"), besides the records already on their way through the converter. Once the stop has
// answered, nothing the run makes is queued any more.

#include <memory>

#include "quelmar/app/ui_event.hpp"
#include "quelmar/engine/run_status.hpp"
#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::app {

// For the actor's own events.
class ActorEventGate final : public engine::sync::SendGate {
  public:
    explicit ActorEventGate(const engine::RunStatus* run) : run_(run) {}
    engine::sync::Admission admission() const override;

  private:
    const engine::RunStatus* run_;
};

// For a record of the engine (`run`: the master run that made it, null for none), which the run
// made while it was live: its transport drops what it reports once the run has ended.
class RecordGate final : public engine::sync::SendGate {
  public:
    explicit RecordGate(const engine::RunStatus* run) : run_(run) {}
    engine::sync::Admission admission() const override;

  private:
    const engine::RunStatus* run_;
};

// Moves `run` on to `to` and lets the sends of its events that wait for room go on as it now
// allows.
void advance_run(engine::RunStatus& run, engine::RunPhase to,
                 const engine::sync::Sender<UiEvent>& queue);

}  // namespace quelmar::app
