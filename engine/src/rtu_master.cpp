/*
 * Runs one Modbus RTU transaction on a serial port. The request is encoded and written within the
 * deadline; unless it was a broadcast, the reply is read piece by piece, as rtu_response_progress
 * asks, until the whole frame is held. The frame's length, CRC and unit id are checked before its
 * PDU is decoded. Every failure becomes a TransportError; a broadcast to unit 0 yields NoResponse
 * right after the write.
 */
#include "quelmar/engine/rtu_master.hpp"

#include <array>
#include <vector>

#include "quelmar/engine/crc16.hpp"
#include "quelmar/engine/deadline_read.hpp"
#include "quelmar/engine/deadline_write.hpp"
#include "quelmar/engine/rtu_frame.hpp"

namespace quelmar::engine {

namespace asio = boost::asio;

asio::awaitable<TransactionResult> rtu_transaction(RtuTransport& t,
                                                   const modbus::Request& request) {
    auto pdu = modbus::encode_request(request);
    // A request that cannot be encoded is refused before anything touches the line.
    if (!pdu) co_return TransportError::RequestRefused{pdu.error()};
    const auto frame = encode_rtu_frame(t.unit_id, *pdu);

    // A line that takes no more bytes holds the request no longer than it would hold the answer.
    auto written = co_await write_with_deadline(t.port, deadline_after(t.timeout), frame);
    if (!written) co_return std::move(written).error();
    send_traffic(t.sink, t.conn, Direction::Tx, frame, "request");

    if (t.unit_id == 0) {
        send_traffic(t.sink, t.conn, Direction::Tx, frame, "broadcast \u2014 no response expected");
        co_return NoResponse{};
    }

    const std::uint8_t fc = request.function_code();
    // The read deadline starts after the write, so the write and the reply each get the full
    // timeout.
    const auto deadline = deadline_after(t.timeout);
    std::vector<std::uint8_t> held;
    held.reserve(rtu_read_chunk);
    std::array<std::uint8_t, rtu_read_chunk> area{};
    std::size_t total = 0;
    // Every complete frame has a total of at least 5, so a nonzero total always ends the loop.
    while (total == 0) {
        const auto progress = rtu_response_progress(held, fc);
        if (const auto* complete = std::get_if<RtuComplete>(&progress)) {
            total = complete->total;
        } else if (const auto* need = std::get_if<RtuNeed>(&progress)) {
            // The piece never exceeds the missing byte count, so held stops exactly at the frame's
            // length.
            const std::span<std::uint8_t> piece(area.data(), need->max_bytes);
            auto n = co_await read_with_deadline(t.port, deadline, piece);
            // A read error or a passed deadline ends the transaction with that error.
            if (!n) co_return std::move(n).error();
            held.insert(held.end(), area.begin(), area.begin() + *n);
        } else {
            send_traffic(t.sink, t.conn, Direction::Rx, held, "unparseable response header");
            co_return TransportError::Framing{modbus::FrameError::RtuTooShort{held.size()}};
        }
    }

    // Every complete frame reaches the traffic log before it is judged, good or bad.
    send_traffic(t.sink, t.conn, Direction::Rx, held, "response");
    if (total > rtu_max_frame) {
        co_return TransportError::Framing{modbus::FrameError::RtuTooLong{total}};
    }
    // The CRC covers the unit id and the PDU; the wire value is assembled low byte first.
    const auto body = std::span<const std::uint8_t>(held).first(total - 2);
    const std::uint16_t computed = crc16_modbus(body);
    const auto wire = static_cast<std::uint16_t>(held[total - 2] | (held[total - 1] << 8));
    if (wire != computed) {
        co_return TransportError::Framing{modbus::FrameError::CrcMismatch{wire, computed}};
    }
    if (held[0] != t.unit_id) {
        co_return TransportError::InvalidResponse{
            modbus::PduError::EchoMismatch{"unit id", t.unit_id, held[0]}};
    }
    // The unit id is dropped, leaving only the PDU to decode against the request.
    auto response = modbus::decode_response(request, body.subspan(1));
    if (!response) co_return TransportError::InvalidResponse{response.error()};
    co_return std::move(response).value();
}

}  // namespace quelmar::engine
