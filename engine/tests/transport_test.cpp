/*
 * Checks the exact user-facing text of each kind of TransportError. It also checks that
 * transaction_timeout and deadline_after saturate instead of overflowing when given huge values.
 */
#include "quelmar/engine/transport.hpp"

#include <gtest/gtest.h>

#include <boost/system/errc.hpp>
#include <limits>

namespace quelmar::engine {
namespace {

using modbus::FrameError;
using modbus::PduError;
using modbus::RequestError;

TEST(TransportError, Texts) {
    const std::pair<TransportError, std::string> cases[] = {
        {TransportError::InvalidResponse{PduError::EchoMismatch{"unit id", 1, 7}},
         "invalid response: device echo mismatch on unit id: sent 1, device echoed 7"},
        {TransportError::RequestRefused{RequestError::QuantityOutOfRange{3, 126, 1, 125}},
         "request refused: function 0x03: quantity 126 outside spec range 1..=125"},
        {TransportError::Io{
             boost::system::errc::make_error_code(boost::system::errc::connection_reset)},
         "I/O error: Connection reset by peer (os error 104)"},
        {TransportError::Timeout{},
         "timeout \u2014 no response (check IP/port, firewall, and whether the device allows "
         "another connection)"},
        {TransportError::ConnectionClosed{}, "connection closed by device"},
        {TransportError::Framing{FrameError::CrcMismatch{0x1234, 0xABCD}},
         "framing error: CRC mismatch: wire 0x1234, computed 0xABCD \u2014 usually wrong "
         "baud/parity or RS-485 echo"},
    };
    // Each error kind has its own wording, so the whole string is compared, including the hints
    // after the dash.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(TransactionDeadline, HugeTimeoutsWaitInsteadOfWrapping) {
    using Clock = std::chrono::steady_clock;
    // The argument is a count of milliseconds.
    EXPECT_EQ(transaction_timeout(1500), std::chrono::milliseconds(1500));
    EXPECT_EQ(transaction_timeout(0), Clock::duration::zero());
    // The largest u64 count maps to duration::max instead of wrapping to a short or negative
    // duration.
    EXPECT_EQ(transaction_timeout(std::numeric_limits<std::uint64_t>::max()),
              Clock::duration::max());
    // Adding max to now would overflow, so the deadline saturates at time_point::max.
    EXPECT_EQ(deadline_after(Clock::duration::max()), Clock::time_point::max());
    const auto before = Clock::now();
    const auto deadline = deadline_after(std::chrono::seconds(5));
    // A normal deadline is bracketed by now() taken before and after the call, each plus 5 s.
    EXPECT_GE(deadline, before + std::chrono::seconds(5));
    EXPECT_LE(deadline, Clock::now() + std::chrono::seconds(5));
}

}  // namespace
}  // namespace quelmar::engine
