/*
 * Computes a steady-clock deadline from a connection's timeout: 500 ms to report, plus one
 * transaction timeout per transaction, saturating at the clock's maximum.
 */
#include "actor_deadline.hpp"

#include "quelmar/engine/transport.hpp"

namespace quelmar::app {

namespace {

using Duration = std::chrono::steady_clock::duration;
constexpr Duration report_time = std::chrono::milliseconds(500);

std::uint64_t timeout_ms(const ConnectionDef& def) {
    if (const auto* tcp = std::get_if<TcpMaster>(&def)) return tcp->timeout_ms;
    if (const auto* rtu = std::get_if<RtuMaster>(&def)) return rtu->timeout_ms;
    // A connection that is neither a TCP nor an RTU master counts as 0 ms.
    return 0;
}

}  // namespace

std::chrono::steady_clock::time_point actor_deadline(const ConnectionDef& def,
                                                     unsigned transactions) {
    const Duration timeout = engine::transaction_timeout(timeout_ms(def));
    // With timeout T and 2 transactions, the wait is 500 ms + 2T. With none, it is 500 ms.
    Duration wait = report_time;
    for (unsigned i = 0; i < transactions; ++i) {
        // A timeout near the clock's limit means waiting as long as the clock can count.
        if (timeout > Duration::max() - wait) return std::chrono::steady_clock::time_point::max();
        wait += timeout;
    }
    return engine::deadline_after(wait);
}

}  // namespace quelmar::app
