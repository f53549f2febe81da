#pragma once
// A Modbus TCP device played by the test that keeps a record of what reaches it: every
// connection as it opens and closes, and every request with its time. It serves any number of
// connections at once on its own thread; it answers reads with zeros and writes with their echo,
// or, when made silent, answers nothing at all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "quelmar/modbus/frame.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::test {

class RecordingTcpDevice {
  public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        Clock::time_point at;
        std::uint8_t function = 0;
        std::uint16_t address = 0;
    };

    explicit RecordingTcpDevice(bool silent = false) : silent_(silent) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    RecordingTcpDevice(const RecordingTcpDevice&) = delete;
    RecordingTcpDevice& operator=(const RecordingTcpDevice&) = delete;
    ~RecordingTcpDevice() {
        done_ = true;
        thread_.join();
        for (const Link& link : links_) ::close(link.fd);
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The writes among the requests (functions 05, 06, 0F and 10).
    std::vector<Request> writes() const {
        std::vector<Request> found = requests();
        std::erase_if(found, [](const Request& r) { return r.function < 5; });
        return found;
    }
    int open_now() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(links_.size());
    }
    // The most connections that were ever open at the same moment.
    int most_open() const {
        std::lock_guard lock(mutex_);
        return most_open_;
    }
    int accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // When the last connection was seen to close.
    Clock::time_point last_close() const {
        std::lock_guard lock(mutex_);
        return last_close_;
    }

    // Waits until no connection is open, or `wait` has passed; true when none is.
    bool wait_until_all_closed(std::chrono::milliseconds wait) const {
        const auto give_up = Clock::now() + wait;
        while (open_now() > 0 && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return open_now() == 0;
    }

  private:
    struct Link {
        int fd;
        std::vector<std::uint8_t> rx;
    };

    void serve() {
        while (!done_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (const Link& link : links_) fds.push_back({link.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            // Closes first: a client that closed and connected again did so in that order.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0) take_from(fds[i].fd);
            }
            if (fds[0].revents & POLLIN) accept_one();
        }
    }

    void accept_one() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        links_.push_back(Link{fd, {}});
        ++accepted_;
        most_open_ = std::max(most_open_, static_cast<int>(links_.size()));
    }

    void take_from(int fd) {
        std::uint8_t buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        std::lock_guard lock(mutex_);
        auto link =
            std::find_if(links_.begin(), links_.end(), [fd](const Link& l) { return l.fd == fd; });
        if (n <= 0) {
            ::close(fd);
            links_.erase(link);
            last_close_ = Clock::now();
            return;
        }
        link->rx.insert(link->rx.end(), buffer, buffer + n);
        for (;;) {
            auto decoded = modbus::decode_mbap(link->rx);
            auto* frame = std::get_if<modbus::MbapDecoded>(&decoded);
            if (frame == nullptr) return;
            const std::vector<std::uint8_t> pdu = frame->frame.pdu;
            const std::uint16_t tid = frame->frame.transaction_id;
            const std::uint8_t unit = frame->frame.unit_id;
            link->rx.erase(link->rx.begin(),
                           link->rx.begin() + static_cast<std::ptrdiff_t>(frame->used));
            if (pdu.size() < 3) continue;
            requests_.push_back(
                {Clock::now(), pdu[0], static_cast<std::uint16_t>((pdu[1] << 8) | pdu[2])});
            if (!silent_) answer(fd, tid, unit, pdu);
        }
    }

    static void answer(int fd, std::uint16_t tid, std::uint8_t unit,
                       const std::vector<std::uint8_t>& pdu) {
        std::vector<std::uint8_t> reply;
        if (pdu[0] >= 5) {
            reply.assign(pdu.begin(), pdu.begin() + std::min<std::size_t>(pdu.size(), 5));
        } else if (pdu.size() >= 5) {
            const unsigned qty = (pdu[3] << 8) | pdu[4];
            const unsigned bytes = pdu[0] <= 2 ? (qty + 7) / 8 : qty * 2;
            reply.assign(2 + bytes, 0);
            reply[0] = pdu[0];
            reply[1] = static_cast<std::uint8_t>(bytes);
        }
        const auto frame = modbus::encode_mbap(tid, unit, reply);
        // A client that reads no answers loses them once its buffers are full, and cannot hold
        // the device's one thread.
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    const bool silent_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> done_ = false;
    mutable std::mutex mutex_;
    std::vector<Link> links_;
    std::vector<Request> requests_;
    int most_open_ = 0;
    int accepted_ = 0;
    Clock::time_point last_close_{};
    std::thread thread_;
};

}  // namespace quelmar::test
