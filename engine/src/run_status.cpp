#include "quelmar/engine/run_status.hpp"

namespace quelmar::engine {

RunStatus::RunStatus() : RunStatus(sync::make_watch<bool>(false)) {}

RunStatus::RunStatus(std::pair<sync::WatchSender<bool>, sync::WatchReceiver<bool>> all_done)
    : all_done_(std::move(all_done.first)), all_done_news_(std::move(all_done.second)) {}

void RunStatus::advance(RunPhase to) {
    RunPhase now = phase();
    while (now < to && !phase_.compare_exchange_weak(now, to)) {
    }
}

// The count and the phase are both sequentially consistent: whichever of the last record's
// passing and the run's leaving its live phase comes second sees the first, so a waiter of
// records_done() always hears of the count reaching nought.
void RunStatus::record_done() const {
    if (--in_flight_ == 0 && phase() != RunPhase::live) all_done_.send(true);
}

boost::asio::awaitable<void> RunStatus::records_done() {
    bool heard = true;
    while (heard && in_flight_.load() != 0) heard = co_await all_done_news_.changed();
}

}  // namespace quelmar::engine
