#pragma once
// A TCP slave running on the test's runtime on a free loopback port, with every record it reports
// collected as a readable line, and a plain blocking socket to play a master with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quelmar/engine/register_map.hpp"
#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/slave.hpp"
#include "quelmar/engine/sync/task.hpp"
#include "support/event_recorder.hpp"
#include "support/finish_within.hpp"

namespace quelmar::test {

// Lines of every record sent through its sink, as they arrive.
class EventLog {
  public:
    explicit EventLog(engine::Runtime& runtime) {
        auto [tx, rx] = engine::sync::make_queue<engine::EngineEvent>(runtime.executor(), 1024);
        sink_ = engine::EventSink{std::move(tx)};
        boost::asio::co_spawn(runtime.executor(), collect(std::move(rx), state_),
                              boost::asio::detached);
    }

    const engine::EventSink& sink() const { return sink_; }

    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mutex);
        return state_->lines;
    }

    // Waits until `line` has arrived; false after the timeout.
    bool wait_for(const std::string& line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] {
            return std::find(state_->lines.begin(), state_->lines.end(), line) !=
                   state_->lines.end();
        });
    }

    // The lines from the first one that starts with `prefix` on.
    std::vector<std::string> from(const std::string& prefix) const {
        auto all = lines();
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        return {it, all.end()};
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    };

    static boost::asio::awaitable<void> collect(
        engine::sync::Receiver<engine::EngineEvent> receiver, std::shared_ptr<State> state) {
        while (auto event = co_await receiver.receive()) {
            std::lock_guard lock(state->mutex);
            state->lines.push_back(describe(*event));
            state->changed.notify_all();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    engine::EventSink sink_;
};

class RunningSlave {
  public:
    RunningSlave(engine::Runtime& runtime, const engine::MapDef& def,
                 std::optional<std::uint8_t> unit_filter = std::nullopt,
                 const char* address = "127.0.0.1")
        : runtime_(runtime), log_(runtime) {
        namespace ip = boost::asio::ip;
        auto built = engine::build_register_map(def);
        if (!built) throw std::runtime_error(built.error());
        map_ = engine::make_shared_register_map(std::move(*built));
        ip::tcp::acceptor acceptor(runtime.executor(),
                                   ip::tcp::endpoint(ip::make_address(address), 0));
        port_ = acceptor.local_endpoint().port();
        auto [tx, rx] = engine::make_shutdown_signal();
        shutdown_.emplace(std::move(tx));
        listener_ = engine::sync::spawn_task(
            runtime.executor(),
            engine::run_listener(std::move(acceptor), std::move(rx),
                                 engine::SlaveContext{1, unit_filter, map_, log_.sink()}));
    }
    ~RunningSlave() { stop(); }

    void stop() {
        if (!shutdown_) return;
        shutdown_->send(true);
        finish_within(runtime_, listener_.join(), kHangBound, "the stopped listener's end");
        shutdown_.reset();
    }

    std::uint16_t port() const { return port_; }
    const EventLog& log() const { return log_; }
    engine::SharedRegisterMap map() const { return map_; }

    // A copy of the live map, taken under its lock as the edits would.
    engine::RegisterMap snapshot() const {
        return finish_within(
            runtime_,
            [](engine::SharedRegisterMap map) -> boost::asio::awaitable<engine::RegisterMap> {
                auto guard = co_await map->lock.read();
                co_return map->map;
            }(map_),
            kHangBound, "a read of the live map");
    }

  private:
    engine::Runtime& runtime_;
    EventLog log_;
    engine::SharedRegisterMap map_;
    std::uint16_t port_ = 0;
    std::optional<engine::ShutdownSender> shutdown_;
    engine::sync::TaskHandle listener_;
};

// A master on a plain blocking socket, so that what is sent, and in how many pieces, is exact.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1") {
        const bool v6 = std::string(address).find(':') != std::string::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        int rc;
        if (v6) {
            sockaddr_in6 sa{};
            sa.sin6_family = AF_INET6;
            sa.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &sa.sin6_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        } else {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &sa.sin_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        }
        if (rc != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { close(); }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The port this client connected from, as the slave sees it.
    std::uint16_t local_port() const {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    }

    // A slave that takes no bytes for ten seconds fails the send instead of holding the test.
    void send(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) {
                throw std::runtime_error("send stalled: the slave took no bytes");
            }
            const ssize_t n =
                ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    // Sends `chunk` over and over without waiting until the peer stops taking bytes (nothing
    // writable for `stall`) or `limit` bytes went out; gives the number of bytes sent.
    std::size_t send_until_blocked(const std::vector<std::uint8_t>& chunk, std::size_t limit,
                                   std::chrono::milliseconds stall) {
        std::size_t total = 0;
        std::size_t offset = 0;
        while (total < limit) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) break;
            const ssize_t n = ::send(fd_, chunk.data() + offset, chunk.size() - offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) continue;
            total += static_cast<std::size_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % chunk.size();
        }
        return total;
    }

    // Exactly n bytes, or what came before the peer closed or the timeout passed.
    std::vector<std::uint8_t> receive(std::size_t n,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t chunk[512];
            const ssize_t r = ::recv(fd_, chunk, std::min(sizeof chunk, n - got.size()), 0);
            if (r <= 0) break;
            got.insert(got.end(), chunk, chunk + r);
        }
        return got;
    }

    // True when the peer closes the connection within the timeout (any bytes before are dropped).
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            std::uint8_t chunk[512];
            const ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
            if (r <= 0) return true;
        }
    }

  private:
    int fd_ = -1;
};

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

}  // namespace quelmar::test
