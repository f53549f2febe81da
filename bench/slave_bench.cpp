// The TCP slave under load, side by side with a reference server built on libmodbus.
//
// One load generator (N clients as coroutines on two threads, each reading 8 holding registers
// in a loop) runs against our slave and against the reference, at 1, 16 and 64 clients, the sides
// taking turns in short slices for the given time each, and prints requests per second and
// p50/p99 latency of both with their ratios. Given the port of the application's demo slave, it
// measures that slave too, beside the one it runs itself. Last, the memory our slave holds per
// idle connected client (RSS growth over 1000).
//
//     slave_bench [--app-port PORT] [seconds per client count and side, default 3]

#include <arpa/inet.h>
#include <fmt/format.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quelmar/engine/register_map.hpp"
#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/slave.hpp"
#include "quelmar/engine/sync/task.hpp"

namespace {

using namespace quelmar;
using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 100;
constexpr int kGeneratorThreads = 2;
constexpr int kSlices = 6;
using boost::asio::ip::tcp;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Our slave with the product's event path: every record goes onto the engine-event queue, which
// a task empties as the converter would.
class OurSlave {
  public:
    explicit OurSlave(engine::Runtime& runtime) : runtime_(runtime) {
        namespace ip = boost::asio::ip;
        engine::MapDef def;
        def.holding = {{0, std::vector<std::uint16_t>(kRegisters, 7)}};
        auto map = engine::make_shared_register_map(*engine::build_register_map(def));
        ip::tcp::acceptor acceptor(runtime.executor(),
                                   ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
        acceptor.listen(1024);
        port_ = acceptor.local_endpoint().port();
        auto [events, drain] =
            engine::sync::make_queue<engine::EngineEvent>(runtime.executor(), 1024);
        boost::asio::co_spawn(
            runtime.executor(),
            [](engine::sync::Receiver<engine::EngineEvent> rx) -> boost::asio::awaitable<void> {
                // As the converter takes them: what is queued at once, then waiting.
                do {
                    while (rx.try_receive()) {
                    }
                } while (co_await rx.receive());
            }(std::move(drain)),
            boost::asio::detached);
        auto [tx, rx] = engine::make_shutdown_signal();
        shutdown_.emplace(std::move(tx));
        listener_ = engine::sync::spawn_task(
            runtime.executor(),
            engine::run_listener(
                std::move(acceptor), std::move(rx),
                engine::SlaveContext{1, std::nullopt, map, engine::EventSink{std::move(events)}}));
    }
    ~OurSlave() {
        shutdown_->send(true);
        runtime_.block_on(listener_.join());
    }
    std::uint16_t port() const { return port_; }

  private:
    engine::Runtime& runtime_;
    std::uint16_t port_ = 0;
    std::optional<engine::ShutdownSender> shutdown_;
    engine::sync::TaskHandle listener_;
};

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// The reference: libmodbus's own server loop, a select() over modbus_receive/modbus_reply on one
// thread, as its documentation shows it.
class ReferenceServer {
  public:
    ReferenceServer() : port_(free_port()) {
        ctx_ = modbus_new_tcp("127.0.0.1", port_);
        mapping_ = modbus_mapping_new(0, 0, kRegisters, 0);
        for (int i = 0; i < kRegisters; ++i) mapping_->tab_registers[i] = 7;
        listen_fd_ = modbus_tcp_listen(ctx_, 1024);
        if (listen_fd_ < 0) throw std::runtime_error("libmodbus listen failed");
        thread_ = std::thread([this] { serve(); });
    }
    ~ReferenceServer() {
        stop_ = true;
        thread_.join();
        for (int fd : clients_) ::close(fd);
        ::close(listen_fd_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listen_fd_, &readable);
            int top = listen_fd_;
            for (int fd : clients_) {
                FD_SET(fd, &readable);
                top = std::max(top, fd);
            }
            timeval wait{0, 100000};
            if (::select(top + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
            if (FD_ISSET(listen_fd_, &readable)) {
                int fd = ::accept(listen_fd_, nullptr, nullptr);
                if (fd >= 0) clients_.push_back(fd);
            }
            for (auto it = clients_.begin(); it != clients_.end();) {
                if (!FD_ISSET(*it, &readable)) {
                    ++it;
                    continue;
                }
                modbus_set_socket(ctx_, *it);
                const int rc = modbus_receive(ctx_, query);
                if (rc > 0) {
                    modbus_reply(ctx_, query, rc, mapping_);
                    ++it;
                } else if (rc == -1) {
                    ::close(*it);
                    it = clients_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::uint16_t port_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listen_fd_ = -1;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        throw std::runtime_error("connect failed");
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool round_trip(int fd, std::uint16_t tid) {
    const std::uint8_t request[12] = {static_cast<std::uint8_t>(tid >> 8),
                                      static_cast<std::uint8_t>(tid),
                                      0,
                                      0,
                                      0,
                                      6,
                                      1,
                                      3,
                                      0,
                                      0,
                                      0,
                                      8};
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) return false;
    std::uint8_t answer[25];
    std::size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return answer[0] == request[0] && answer[1] == request[1] && answer[7] == 3;
}

struct Figures {
    double per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
};

// What the slices of one side gave: answered requests with their latencies (ns), over how long.
struct Tally {
    std::vector<std::uint32_t> latencies;
    double seconds = 0;

    Figures figures() {
        if (latencies.empty()) return {};
        auto at = [this](double q) {
            auto nth =
                latencies.begin() + static_cast<std::ptrdiff_t>(q * double(latencies.size() - 1));
            std::nth_element(latencies.begin(), nth, latencies.end());
            return *nth / 1000.0;
        };
        return {double(latencies.size()) / seconds, at(0.50), at(0.99)};
    }
};

// One client of the load: request, wait for the whole answer, again, until the deadline.
boost::asio::awaitable<void> client_loop(tcp::socket socket, Clock::time_point deadline,
                                         std::vector<std::uint32_t>& latencies, bool& failed) {
    std::uint8_t request[12] = {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 8};
    std::uint8_t answer[25];
    std::uint16_t tid = 0;
    latencies.reserve(1 << 18);
    for (;;) {
        const auto start = Clock::now();
        if (start >= deadline) break;
        ++tid;
        request[0] = static_cast<std::uint8_t>(tid >> 8);
        request[1] = static_cast<std::uint8_t>(tid);
        auto [we, wn] =
            co_await boost::asio::async_write(socket, boost::asio::buffer(request), kTuple);
        auto [re, rn] =
            co_await boost::asio::async_read(socket, boost::asio::buffer(answer), kTuple);
        if (we || re || answer[0] != request[0] || answer[1] != request[1] || answer[7] != 3) {
            failed = true;
            break;
        }
        latencies.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
    }
}

// N clients as coroutines on a few threads of their own, each thread with its own share of the
// clients and its own io_context, so that the load costs the machine far fewer threads than the
// clients it plays and its threads never hand work to each other.
void load(std::uint16_t port, int clients, std::chrono::milliseconds duration, Tally& tally) {
    std::vector<std::unique_ptr<boost::asio::io_context>> generators;
    for (int i = 0; i < kGeneratorThreads; ++i) {
        generators.push_back(std::make_unique<boost::asio::io_context>(1));
    }
    std::vector<std::vector<std::uint32_t>> latencies(clients);
    std::vector<char> failed(clients, 0);
    std::vector<tcp::socket> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.emplace_back(*generators[i % kGeneratorThreads]);
        sockets.back().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        sockets.back().set_option(tcp::no_delay(true));
    }
    const auto began = Clock::now();
    const auto deadline = began + duration;
    for (int i = 0; i < clients; ++i) {
        boost::asio::co_spawn(*generators[i % kGeneratorThreads],
                              client_loop(std::move(sockets[i]), deadline, latencies[i],
                                          reinterpret_cast<bool&>(failed[i])),
                              boost::asio::detached);
    }
    std::vector<std::thread> threads;
    for (auto& generator : generators) threads.emplace_back([&generator] { generator->run(); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (std::count(failed.begin(), failed.end(), 1) != 0) {
        throw std::runtime_error("a request failed");
    }

    tally.seconds += seconds;
    for (auto& l : latencies) tally.latencies.insert(tally.latencies.end(), l.begin(), l.end());
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void raise_fd_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

struct Side {
    const char* name;
    std::uint16_t port;
};

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The application's demo slave, when its port is given, is measured first in every row.
    std::optional<std::uint16_t> app_port;
    if (args.size() >= 2 && args[0] == "--app-port") {
        app_port = static_cast<std::uint16_t>(std::stoi(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    const auto duration = std::chrono::milliseconds(
        static_cast<long>(1000 * (args.empty() ? 3.0 : std::stod(args[0]))));
    raise_fd_limit();
    engine::Runtime runtime;
    OurSlave ours(runtime);
    ReferenceServer reference;

    std::vector<Side> sides;
    if (app_port) sides.push_back({"app", *app_port});
    sides.push_back({"bench", ours.port()});

    fmt::print("TCP slave, read of 8 holding registers per request, {} s per run, {} workers\n",
               duration.count() / 1000.0, runtime.thread_count());
    if (app_port) {
        fmt::print(
            "app: the application's demo slave, window open; bench: our slave in this "
            "process\n");
    }
    fmt::print("{:>7} {:>5} | {:>10} {:>8} {:>8} | {:>10} {:>8} {:>8} | {:>7} {:>7} {:>7}\n",
               "clients", "ours", "ours req/s", "p50 us", "p99 us", "libmodbus", "p50 us", "p99 us",
               "req/s x", "p50 x", "p99 x");
    for (int clients : {1, 16, 64}) {
        // The sides take turns in short slices, so that a change in the machine's load meets
        // them all alike.
        std::vector<Tally> tallies(sides.size());
        Tally reference_tally;
        for (int slice = 0; slice < kSlices; ++slice) {
            for (std::size_t i = 0; i < sides.size(); ++i) {
                load(sides[i].port, clients, duration / kSlices, tallies[i]);
            }
            load(reference.port(), clients, duration / kSlices, reference_tally);
        }
        const auto b = reference_tally.figures();
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const auto a = tallies[i].figures();
            fmt::print(
                "{:>7} {:>5} | {:>10.0f} {:>8.1f} {:>8.1f} | {:>10.0f} {:>8.1f} {:>8.1f} | "
                "{:>7.2f} {:>7.2f} {:>7.2f}\n",
                clients, sides[i].name, a.per_second, a.p50_us, a.p99_us, b.per_second, b.p50_us,
                b.p99_us, a.per_second / b.per_second, a.p50_us / b.p50_us, a.p99_us / b.p99_us);
        }
    }
    fmt::print(
        "(req/s x: ours / libmodbus, higher is better; p50 x, p99 x: ours / libmodbus, "
        "lower is better)\n");

    // Idle clients: each is served once so that it has surely been accepted, then left alone.
    constexpr int idle = 1000;
    const long before = rss_kib();
    std::vector<int> fds;
    for (int i = 0; i < idle; ++i) {
        fds.push_back(connect_to(ours.port()));
        if (!round_trip(fds.back(), 1)) throw std::runtime_error("idle client not served");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long after = rss_kib();
    fmt::print("memory per idle client (ours): {:.2f} KiB (RSS {} KiB -> {} KiB over {} clients)\n",
               double(after - before) / idle, before, after, idle);
    for (int fd : fds) ::close(fd);
    return 0;
}
