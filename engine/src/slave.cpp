#include "quelmar/engine/slave.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <span>
#include <vector>

#include "quelmar/engine/os_error.hpp"
#include "quelmar/modbus/frame.hpp"
#include "quelmar/modbus/overloaded.hpp"
#include "slave_thread.hpp"

namespace quelmar::engine {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kInitialBuffer = 512;
constexpr std::size_t kReadSize = 1024;
constexpr std::size_t kBufferLimit = 4096;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Carries out the request under the map's write lock. Clients on other threads hold the lock only
// for the span of one request, so they take turns at it, and the one whose turn it is gets it
// without waiting: queued in the lock behind a client of another thread, a client would get it
// handed over only once that thread has woken up to run it, and every client that came
// meanwhile would queue behind, each waiting for its own thread to wake. When an edit holds the
// lock or waits for it, the client leaves its turn and queues like any other.
asio::awaitable<modbus::Response> carry_out_locked(LockedRegisterMap& map,
                                                   const modbus::Request& request) {
    std::optional<modbus::Response> response;
    {
        std::lock_guard turn(map.client_turn);
        if (auto guard = map.lock.try_write()) response = carry_out_request(map.map, request);
    }
    if (!response) {
        auto guard = co_await map.lock.write();
        response = carry_out_request(map.map, request);
    }
    co_return std::move(*response);
}

struct Answer {
    std::vector<std::uint8_t> frame;
    std::string note;
};

// Everything about one received frame up to the answer: its records, the unit filter, decoding
// and the map. Nothing to send when the frame is ignored or dropped.
asio::awaitable<std::optional<Answer>> answer_frame(const SlaveContext& context,
                                                    std::span<const std::uint8_t> frame_bytes,
                                                    const modbus::MbapFrame& frame) {
    send_traffic(context.events, context.conn, Direction::Rx, frame_bytes, "request");
    if (context.unit_filter && frame.unit_id != *context.unit_filter) {
        send_traffic(context.events, context.conn, Direction::Rx, frame_bytes,
                     fmt::format("ignored: unit {} (serving only unit {})", frame.unit_id,
                                 *context.unit_filter));
        co_return std::nullopt;
    }

    auto request = modbus::decode_request(frame.pdu);
    std::optional<modbus::Response> response;
    std::string note;
    if (request) {
        response = co_await carry_out_locked(*context.map, *request);
        if (auto* refused = std::get_if<modbus::Response::Exception>(&*response)) {
            note = fmt::format("exception: {}", refused->code.text());
        } else {
            note = "response";
        }
    } else if (auto* unsupported =
                   std::get_if<modbus::PduError::UnsupportedFunction>(&request.error())) {
        const std::uint8_t code = unsupported->function;
        response = modbus::Response::Exception{static_cast<std::uint8_t>(code & 0x7F),
                                               modbus::ExceptionCode::IllegalFunction{}};
        note = fmt::format("exception 01: unsupported function 0x{:02X}", code);
    } else {
        send_traffic(context.events, context.conn, Direction::Rx, frame.pdu,
                     fmt::format("malformed request dropped: {}", request.error().text()));
        co_return std::nullopt;
    }
    co_return Answer{modbus::encode_mbap(frame.transaction_id, frame.unit_id,
                                         modbus::encode_response(*response)),
                     std::move(note)};
}

// Writes the whole answer. It nearly always fits the socket's send buffer and is written at once;
// only the rest of one that does not waits for the socket.
asio::awaitable<boost::system::error_code> write_all(tcp::socket& socket,
                                                     asio::const_buffer buffer) {
    boost::system::error_code ec;
    buffer += socket.write_some(buffer, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    if (buffer.size() == 0) co_return boost::system::error_code{};
    auto [error, written] = co_await asio::async_write(socket, buffer, kTuple);
    co_return error;
}

}  // namespace

std::string socket_address_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

asio::awaitable<void> serve_client(tcp::socket socket, tcp::endpoint peer, SlaveContext context) {
    const std::string peer_text = socket_address_text(peer);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kInitialBuffer);
    std::size_t used = 0;  // bytes at the front of the buffer that frames have taken
    std::array<std::uint8_t, kReadSize> scratch;
    std::string reason;
    boost::system::error_code ignored;
    // Lets an answer be written at once without blocking the thread when the socket is full.
    socket.non_blocking(true, ignored);

    for (;;) {
        const auto pending = std::span<const std::uint8_t>(buffer).subspan(used);
        auto outcome = modbus::decode_mbap(pending);

        if (auto* decoded = std::get_if<modbus::MbapDecoded>(&outcome)) {
            const auto frame_bytes = pending.first(decoded->used);
            auto answer = co_await answer_frame(context, frame_bytes, decoded->frame);
            used += decoded->used;
            if (!answer) continue;
            const auto ec = co_await write_all(socket, asio::buffer(answer->frame));
            if (ec) {
                reason = fmt::format("connection error: {}", os_error_text(ec));
                break;
            }
            send_traffic(context.events, context.conn, Direction::Tx, answer->frame,
                         std::move(answer->note));
            continue;
        }

        if (auto* error = std::get_if<modbus::FrameError>(&outcome)) {
            reason = fmt::format("framing error, closing: {}", error->text());
            send_state(context.events, context.conn, reason);
            break;
        }

        // Incomplete: drop what frames took, then read more.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        used = 0;
        if (buffer.size() > kBufferLimit) {
            reason = "client buffer overflow without a valid frame \u2014 closing";
            send_state(context.events, context.conn, reason);
            break;
        }
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kTuple);
        if (ec == asio::error::eof) {
            reason = "peer disconnected";
            break;
        }
        if (ec) {
            reason = fmt::format("connection error: {}", os_error_text(ec));
            break;
        }
        buffer.insert(buffer.end(), scratch.begin(), scratch.begin() + n);
    }

    socket.close(ignored);
    std::vector<std::uint8_t>().swap(buffer);
    context.map.reset();
    send_state(context.events, context.conn,
               fmt::format("client {} closed: {}", peer_text, reason));
}

asio::awaitable<void> run_listener(tcp::acceptor listener, ShutdownReceiver shutdown,
                                   SlaveContext context) {
    auto& owner = asio::query(listener.get_executor(), asio::execution::context);
    for (;;) {
        tcp::endpoint peer;
        // The client's thread is chosen first, so that its socket is made there.
        SlaveThread& thread = pick_slave_thread(owner);
        auto first =
            co_await (shutdown.changed() || listener.async_accept(thread.executor(), peer, kTuple));
        if (first.index() == 0) break;  // whatever was sent, or the sender is gone
        auto [ec, socket] = std::move(std::get<1>(first));
        if (ec) {
            send_state(context.events, context.conn,
                       fmt::format("accept error: {}", os_error_text(ec)));
            break;
        }
        // Straight onto the queue, ahead of every record that the client's thread will batch.
        send_state(context.events, context.conn,
                   fmt::format("client connected: {}", socket_address_text(peer)));
        SlaveContext client = context;
        client.events.batch = &thread.batch();
        asio::co_spawn(thread.executor(), serve_client(std::move(socket), peer, std::move(client)),
                       [lease = SlaveThread::Lease(thread)](std::exception_ptr) {});
    }
    send_state(context.events, context.conn, "stopped");
    shutdown.reset();
    boost::system::error_code ignored;
    listener.close(ignored);
    context.map.reset();
    context.events.sender.reset();
}

}  // namespace quelmar::engine
