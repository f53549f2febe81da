#pragma once
// Which master runs may still put events on the UI-event queue. A run is live from its start until
// its stop has ended it; from then on nothing of it reaches the queue: neither the actor's own
// events nor its transport's records still on their way through the converter. Checking and
// putting happen under one lock, so once end() has returned no event of that run can be queued.

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "quelmar/app/ui_event.hpp"
#include "quelmar/engine/sync/offer.hpp"
#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::app {

class LiveRuns {
  public:
    // A new live run; run ids are never 0 and never handed out twice.
    std::uint64_t begin();
    void end(std::uint64_t run);

    // One non-waiting put of an event of `run` (0: not a master run, always live). Refused when
    // the run has ended or the queue's receiver has gone (the event is dropped); timed_out while
    // the queue has no room, the event then stays with the caller.
    engine::sync::Offer try_put(std::uint64_t run, const engine::sync::Sender<UiEvent>& queue,
                                UiEvent& event);

  private:
    std::mutex mutex_;
    std::unordered_set<std::uint64_t> live_;
    std::uint64_t next_ = 1;
};

}  // namespace quelmar::app
