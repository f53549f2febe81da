#pragma once
// How far a master run has got. Shared by the manager, which stops the run, and by everything that
// reports for it: its actor, its transport, and the converter that passes its records on.

#include <atomic>

namespace quelmar::engine {

enum class RunPhase : unsigned char {
    live,
    // A stop has been asked for and not yet answered.
    stopping,
    // The stop has answered: nothing more of the run may reach the page.
    ended,
};

class RunStatus {
  public:
    RunPhase phase() const { return phase_.load(std::memory_order_acquire); }
    // A phase once reached is never left for an earlier one.
    void advance(RunPhase to) {
        RunPhase now = phase();
        while (now < to && !phase_.compare_exchange_weak(now, to, std::memory_order_acq_rel)) {
        }
    }

  private:
    std::atomic<RunPhase> phase_{RunPhase::live};
};

}  // namespace quelmar::engine
