#pragma once
// How long a command holding the manager lock may wait on a running master, whatever its
// timeout_ms says: every other command waits meanwhile, and a page or device must not be able to
// stretch that.

#include <chrono>
#include <cstdint>

#include "quelmar/app/definitions.hpp"

namespace quelmar::app {

using BoundDuration = std::chrono::steady_clock::duration;

// The most a transaction in progress is given before a stop cuts it short: the master's timeout,
// but no more than 5 s.
BoundDuration transaction_bound(const ConnectionDef& def);

// What a command allows on top of a transaction for the actor to report and answer.
inline constexpr BoundDuration ANSWER_SLACK = std::chrono::seconds(1);

// One connect attempt of a TCP master: like a transaction, but never shorter than 3 s, so that
// one lost SYN (retried by the system after 1 s) does not fail the start.
BoundDuration connect_bound(std::uint64_t timeout_ms);

}  // namespace quelmar::app
