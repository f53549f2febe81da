#pragma once
// How far a master run has got, and how many of its records are still on their way to the page.
// Shared by the manager, which stops the run, and by everything that reports for it: its actor,
// its transport, and the converter that passes its records on.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <utility>

#include "quelmar/engine/sync/watch.hpp"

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
    RunStatus();
    RunStatus(const RunStatus&) = delete;
    RunStatus& operator=(const RunStatus&) = delete;

    RunPhase phase() const { return phase_.load(); }
    // A phase once reached is never left for an earlier one.
    void advance(RunPhase to);

    // A record of the run has been queued for the page.
    void record_sent() const { ++in_flight_; }
    // ... and has reached the UI-event queue, or was dropped on the way.
    void record_done() const;
    // Completes once none of the run's records is on its way any more. Meant for a run that has
    // ended, which sends none.
    boost::asio::awaitable<void> records_done();

  private:
    explicit RunStatus(std::pair<sync::WatchSender<bool>, sync::WatchReceiver<bool>> all_done);

    std::atomic<RunPhase> phase_{RunPhase::live};
    mutable std::atomic<std::size_t> in_flight_{0};
    mutable sync::WatchSender<bool> all_done_;
    sync::WatchReceiver<bool> all_done_news_;
};

}  // namespace quelmar::engine
