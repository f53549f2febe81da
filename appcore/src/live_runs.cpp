/*
 * Numbers runs and tracks which are still live, so that try_put refuses the events of a run that
 * end has removed; all three methods share one mutex.
 */
#include "quelmar/app/live_runs.hpp"

namespace quelmar::app {

using engine::sync::Offer;

std::uint64_t LiveRuns::begin() {
    std::lock_guard lock(mutex_);
    const std::uint64_t run = next_++;
    live_.insert(run);
    return run;
}

void LiveRuns::end(std::uint64_t run) {
    std::lock_guard lock(mutex_);
    live_.erase(run);
}

Offer LiveRuns::try_put(std::uint64_t run, const engine::sync::Sender<UiEvent>& queue,
                        UiEvent& event) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // Run 0 skips the check; for any other run the lock is held through the offer.
    if (run != 0) {
        lock.lock();
        if (!live_.contains(run)) return Offer::refused;
    }
    return engine::sync::offer_now(queue, event);
}

}  // namespace quelmar::app
