/*
 * Turns transport errors into readable text. It also turns user-given timeouts into durations and
 * deadlines that saturate at the largest value instead of overflowing. text visits the error's
 * variant and builds one message for each alternative.
 */
#include "quelmar/engine/transport.hpp"

#include <fmt/format.h>

#include <limits>

#include "quelmar/engine/os_error.hpp"
#include "quelmar/modbus/overloaded.hpp"

namespace quelmar::engine {

std::string TransportError::text() const {
    return std::visit(
        modbus::Overloaded{
            [](const InvalidResponse& e) {
                return fmt::format("invalid response: {}", e.error.text());
            },
            [](const RequestRefused& e) {
                return fmt::format("request refused: {}", e.error.text());
            },
            [](const Io& e) { return fmt::format("I/O error: {}", os_error_text(e.error)); },
            [](const Timeout&) {
                return std::string(
                    "timeout \u2014 no response (check IP/port, firewall, and whether the device "
                    "allows another connection)");
            },
            [](const ConnectionClosed&) { return std::string("connection closed by device"); },
            [](const Framing& e) { return fmt::format("framing error: {}", e.error.text()); },
        },
        static_cast<const variant&>(*this));
}

std::chrono::steady_clock::duration transaction_timeout(std::uint64_t timeout_ms) {
    using Duration = std::chrono::steady_clock::duration;
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max()).count());
    // The comparison is made on unsigned milliseconds before any cast, so a huge setting such as
    // UINT64_MAX becomes the largest duration instead of wrapping negative.
    if (timeout_ms >= max_ms) return Duration::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // The test compares against the headroom left above now, so now plus timeout never overflows.
    // A maximal duration from transaction_timeout therefore yields the maximal time point.
    if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + timeout;
}

}  // namespace quelmar::engine
