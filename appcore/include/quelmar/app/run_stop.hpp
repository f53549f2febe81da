#pragma once
// How a stop reaches a running master's actor: the moment past which the transaction in progress
// is cut short. The connection table holds the sending end; the actor, the receiving end.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "quelmar/engine/sync/watch.hpp"

namespace quelmar::app {

using StopClock = std::chrono::steady_clock;

class StopReceiver {
  public:
    explicit StopReceiver(engine::sync::WatchReceiver<std::optional<StopClock::time_point>> watch)
        : watch_(std::move(watch)) {}

    // The cut of the stop, once one was asked for.
    std::optional<StopClock::time_point> requested() const { return watch_.value(); }

    // Completes once a stop was asked for and its cut has come; never without one. Meant to be
    // raced against the work it cuts short.
    boost::asio::awaitable<void> reached();

  private:
    engine::sync::WatchReceiver<std::optional<StopClock::time_point>> watch_;
};

using StopSender = engine::sync::WatchSender<std::optional<StopClock::time_point>>;

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace quelmar::app
