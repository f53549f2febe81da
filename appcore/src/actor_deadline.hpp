#pragma once
// How long a command waits for a running master's actor while it holds the manager lock.

#include <chrono>

#include "quelmar/app/definitions.hpp"

namespace quelmar::app {

// Every transaction of a master ends within its connection's timeout, so an actor that has to
// finish `transactions` of them before it answers does so within that many timeouts and a moment
// to report. A wait that reaches this deadline gives up rather than keep every other command
// waiting on a device.
std::chrono::steady_clock::time_point actor_deadline(const ConnectionDef& def,
                                                     unsigned transactions);

}  // namespace quelmar::app
