#pragma once
// What the TCP and RTU master transactions share: how one transaction can fail, what it yields,
// and the deadline that bounds it.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "quelmar/modbus/errors.hpp"
#include "quelmar/modbus/frame.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::engine {

namespace transport_errors {
struct InvalidResponse {
    modbus::PduError error;
    bool operator==(const InvalidResponse&) const = default;
};
struct RequestRefused {
    modbus::RequestError error;
    bool operator==(const RequestRefused&) const = default;
};
struct Io {
    boost::system::error_code error;
    bool operator==(const Io&) const = default;
};
struct Timeout {
    bool operator==(const Timeout&) const = default;
};
struct ConnectionClosed {
    bool operator==(const ConnectionClosed&) const = default;
};
struct Framing {
    modbus::FrameError error;
    bool operator==(const Framing&) const = default;
};
}  // namespace transport_errors

// Why one master transaction failed; text() is what the user reads in poll outcomes and write
// results.
class TransportError
    : public std::variant<transport_errors::InvalidResponse, transport_errors::RequestRefused,
                          transport_errors::Io, transport_errors::Timeout,
                          transport_errors::ConnectionClosed, transport_errors::Framing> {
  public:
    using InvalidResponse = transport_errors::InvalidResponse;
    using RequestRefused = transport_errors::RequestRefused;
    using Io = transport_errors::Io;
    using Timeout = transport_errors::Timeout;
    using ConnectionClosed = transport_errors::ConnectionClosed;
    using Framing = transport_errors::Framing;

    using variant::variant;

    std::string text() const;
    bool operator==(const TransportError&) const = default;
};

// A broadcast is sent and nothing comes back.
struct NoResponse {
    bool operator==(const NoResponse&) const = default;
};

// The outcome of one transaction of either transport.
using TransactionResult = std::variant<modbus::Response, NoResponse, TransportError>;

// A stored timeout in whole milliseconds may exceed what the clock can add; such a timeout means
// "wait as long as the clock can count" instead of wrapping into the past.
std::chrono::steady_clock::duration transaction_timeout(std::uint64_t timeout_ms);
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration timeout);

}  // namespace quelmar::engine
