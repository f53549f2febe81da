#pragma once
// How a master run's events go onto the UI-event queue. While the run is live they wait for room
// like every other event. Once its stop is asked for they go in at once, past the queue's bound:
// the stop must neither wait for the page nor lose what the run made before it answered. The
// actor's own events always do: a stopping run makes only a few (the outcome of the transaction
// in progress, a write's result and "stopped"). Its engine records, which a device streaming
// frames can make by the hundred thousand while the stop cuts the transaction in progress, go in
// only as far as the queue's allowance beyond its bound, and are dropped past it, as the engine
// drops a record that finds its own queue full. Once the stop has answered, nothing the run makes
// is queued any more.

#include <atomic>
#include <cstdint>
#include <memory>

#include "quelmar/app/ui_event.hpp"
#include "quelmar/engine/run_status.hpp"
#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::app {

// How many times a master run has moved on to a later phase. The converter, holding a record that
// waits for room, steps aside at each change to let a stopping run's records by first.
using PhaseChanges = std::atomic<std::uint64_t>;

// For the actor's own events.
class ActorEventGate final : public engine::sync::SendGate {
  public:
    explicit ActorEventGate(const engine::RunStatus* run) : run_(run) {}
    engine::sync::Admission admission() const override;

  private:
    const engine::RunStatus* run_;
};

// For a record of the engine (`run`: the master run that made it, null for none), which the run
// made while it was live: its transport drops what it reports once the run has ended. A record
// that waits for room is withdrawn once `changes` differs from `seen`.
class RecordGate final : public engine::sync::SendGate {
  public:
    RecordGate(const engine::RunStatus* run, const PhaseChanges& changes, std::uint64_t seen)
        : run_(run), changes_(changes), seen_(seen) {}
    engine::sync::Admission admission() const override;

  private:
    const engine::RunStatus* run_;
    const PhaseChanges& changes_;
    std::uint64_t seen_;
};

// Moves `run` on to `to` and lets the sends of events that wait for room go on as it now allows.
void advance_run(engine::RunStatus& run, engine::RunPhase to, PhaseChanges& changes,
                 const engine::sync::Sender<UiEvent>& queue);

}  // namespace quelmar::app
