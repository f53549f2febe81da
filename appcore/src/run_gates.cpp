/*
 * Gates admission by run phase, treating a missing run as live, and advances that phase;
 * RecordGate also withdraws once the change counter differs from the count it saw.
 */
#include "quelmar/app/run_gates.hpp"

namespace quelmar::app {

using engine::RunPhase;
using engine::sync::Admission;

Admission ActorEventGate::admission() const {
    switch (run_ ? run_->phase() : RunPhase::live) {
        case RunPhase::live:
            break;
        case RunPhase::stopping:
            return Admission::past_bound;
        case RunPhase::ended:
            return Admission::refused;
    }
    return Admission::bounded;
}

Admission RecordGate::admission() const {
    if (run_ && run_->phase() != RunPhase::live) return Admission::within_allowance;
    if (changes_.load() != seen_) return Admission::withdraw;
    return Admission::bounded;
}

void advance_run(engine::RunStatus& run, RunPhase to, PhaseChanges& changes,
                 const engine::sync::Sender<UiEvent>& queue) {
    run.advance(to);
    // Counted before recheck so the rechecked gates see the new count.
    ++changes;
    queue.recheck();
}

}  // namespace quelmar::app
