#include "quelmar/engine/tcp_master.hpp"

#include <fmt/format.h>

#include <array>

#include "quelmar/engine/deadline_read.hpp"
#include "quelmar/engine/deadline_write.hpp"
#include "quelmar/modbus/frame.hpp"

namespace quelmar::engine {

namespace asio = boost::asio;

namespace {

constexpr std::size_t rx_initial_capacity = 512;
constexpr std::size_t read_size = 1024;

}  // namespace

TcpTransport::TcpTransport(asio::ip::tcp::socket stream, std::uint8_t unit_id,
                           std::chrono::steady_clock::duration timeout, std::uint64_t conn,
                           EventSink sink)
    : stream(std::move(stream)),
      unit_id(unit_id),
      timeout(timeout),
      conn(conn),
      sink(std::move(sink)) {
    rx_buf.reserve(rx_initial_capacity);
}

asio::awaitable<TransactionResult> tcp_transaction(TcpTransport& t,
                                                   const modbus::Request& request) {
    auto pdu = modbus::encode_request(request);
    if (!pdu) co_return TransportError::RequestRefused{pdu.error()};

    const std::uint16_t tid = t.next_tid;
    t.next_tid = static_cast<std::uint16_t>(tid + 1);
    const auto frame = modbus::encode_mbap(tid, t.unit_id, *pdu);

    // A device that has stopped reading holds the request no longer than it would hold the answer.
    auto written = co_await write_with_deadline(t.stream, deadline_after(t.timeout), frame);
    if (!written) co_return std::move(written).error();
    send_traffic(t.sink, t.conn, Direction::Tx, frame, "request");

    const auto deadline = deadline_after(t.timeout);
    std::array<std::uint8_t, read_size> scratch{};
    const std::span<std::uint8_t> area(scratch);
    // Once the deadline has passed, one more read takes what has already arrived; after it the
    // transaction ends, so a device that streams frames without pause cannot keep it open.
    bool late_read_taken = false;
    for (;;) {
        auto outcome = modbus::decode_mbap(t.rx_buf);
        if (std::holds_alternative<modbus::MbapIncomplete>(outcome)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                if (late_read_taken) co_return TransportError::Timeout{};
                late_read_taken = true;
            }
            auto n = co_await read_with_deadline(t.stream, deadline, area);
            if (!n) co_return std::move(n).error();
            t.rx_buf.insert(t.rx_buf.end(), scratch.begin(), scratch.begin() + *n);
            continue;
        }
        if (auto* error = std::get_if<modbus::FrameError>(&outcome)) {
            send_state(t.sink, t.conn, fmt::format("framing error: {}", error->text()));
            // Bytes that failed to frame would fail every later transaction the same way; the
            // next one starts afresh from what the device sends then.
            t.rx_buf.clear();
            co_return TransportError::Framing{*error};
        }
        auto& decoded = std::get<modbus::MbapDecoded>(outcome);
        const std::span<const std::uint8_t> taken(t.rx_buf.data(), decoded.used);
        if (decoded.frame.transaction_id != tid) {
            send_traffic(t.sink, t.conn, Direction::Rx, taken,
                         fmt::format("stale response discarded (transaction {}, expected {})",
                                     decoded.frame.transaction_id, tid));
            t.rx_buf.erase(t.rx_buf.begin(), t.rx_buf.begin() + decoded.used);
            continue;
        }
        send_traffic(t.sink, t.conn, Direction::Rx, taken, "response");
        t.rx_buf.erase(t.rx_buf.begin(), t.rx_buf.begin() + decoded.used);
        auto response = modbus::decode_response(request, decoded.frame.pdu);
        if (!response) co_return TransportError::InvalidResponse{response.error()};
        co_return std::move(response).value();
    }
}

}  // namespace quelmar::engine
