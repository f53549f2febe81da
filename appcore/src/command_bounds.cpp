/*
 * Bounds how long a command may wait on a master's transactions and connect attempts, clipping
 * each connection's own timeout.
 */
#include "command_bounds.hpp"

#include <algorithm>

#include "quelmar/engine/transport.hpp"

namespace quelmar::app {

namespace {

constexpr BoundDuration longest_transaction = std::chrono::seconds(5);
constexpr BoundDuration shortest_connect = std::chrono::seconds(3);

std::uint64_t timeout_ms(const ConnectionDef& def) {
    if (const auto* tcp = std::get_if<TcpMaster>(&def)) return tcp->timeout_ms;
    if (const auto* rtu = std::get_if<RtuMaster>(&def)) return rtu->timeout_ms;
    return 0;
}

}  // namespace

BoundDuration transaction_bound(const ConnectionDef& def) {
    // Clips the transaction timeout to 5 s. A connection other than the two master kinds uses the
    // timeout for 0 ms.
    return std::min(engine::transaction_timeout(timeout_ms(def)), longest_transaction);
}

BoundDuration connect_bound(std::uint64_t timeout_ms) {
    // Keeps the result between 3 s and 5 s: a 10 s timeout gives 5 s and a 1 s timeout gives 3 s.
    return std::clamp(engine::transaction_timeout(timeout_ms), shortest_connect,
                      longest_transaction);
}

}  // namespace quelmar::app
