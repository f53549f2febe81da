#pragma once
// A Modbus TCP device played by the test: it accepts connections on a free loopback port, one
// after another (one unless told more), and runs a script for each on its own thread with plain
// blocking sockets, so that what it sends, when, and in how many pieces is exactly what the test
// says.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "quelmar/modbus/frame.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::test {

using Bytes = std::vector<std::uint8_t>;

class DeviceLink {
  public:
    explicit DeviceLink(int fd) : fd_(fd) {}

    // One whole MBAP frame as the master sent it; empty once the master has gone.
    Bytes read_frame() {
        Bytes frame = read_exact(7);
        if (frame.size() < 7) return {};
        const std::size_t length = (std::size_t{frame[4]} << 8) | frame[5];
        if (length < 1) return {};
        const Bytes rest = read_exact(length - 1);
        if (rest.size() < length - 1) return {};
        frame.insert(frame.end(), rest.begin(), rest.end());
        return frame;
    }

    // False once the master has gone, or has taken no bytes for a while.
    bool send(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            const ssize_t n =
                ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(std::string_view text) {
        return send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Sends `bytes` again and again, without pause, until the master goes or stops reading.
    void stream(std::span<const std::uint8_t> bytes) {
        while (send(bytes)) {
        }
    }

    // Drops the connection with a reset instead of an orderly close.
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Waits until the master closes its end (or gives up after a while, also when the master
    // goes on sending).
    void wait_for_close() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pollfd p{fd_, POLLIN, 0};
        std::uint8_t b;
        while (std::chrono::steady_clock::now() < give_up && ::poll(&p, 1, 10000) > 0 &&
               ::recv(fd_, &b, 1, 0) > 0) {
        }
    }

    // Waits until the master closes its end, reading nothing of what it sent (or gives up after a
    // while).
    void wait_for_hangup_unread() {
        pollfd p{fd_, POLLRDHUP, 0};
        for (int i = 0; i < 100; ++i) {
            if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
        }
    }

  private:
    Bytes read_exact(std::size_t n) {
        Bytes bytes(n);
        std::size_t done = 0;
        while (done < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            const ssize_t got = ::recv(fd_, bytes.data() + done, n - done, 0);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

    int fd_;
};

class ScriptedTcpDevice {
  public:
    using Script = std::function<void(DeviceLink&)>;

    explicit ScriptedTcpDevice(Script script, int connections = 1) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, script = std::move(script), connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) return;
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                DeviceLink link(fd);
                script(link);
                link.close();
            }
        });
    }

    ScriptedTcpDevice(const ScriptedTcpDevice&) = delete;
    ScriptedTcpDevice& operator=(const ScriptedTcpDevice&) = delete;

    ~ScriptedTcpDevice() {
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The device's answer to a read of holding registers: register i holds start + i + bias. Any
// other request is answered with exception 01.
inline Bytes answer(const Bytes& request_frame, std::uint16_t bias = 0,
                    std::optional<std::uint16_t> transaction_id = {},
                    std::optional<std::uint8_t> unit_id = {}) {
    const auto decoded = modbus::decode_mbap(request_frame);
    const auto& frame = std::get<modbus::MbapDecoded>(decoded).frame;
    const auto request = modbus::decode_request(frame.pdu);
    modbus::Response response =
        modbus::Response::Exception{frame.pdu.at(0), modbus::ExceptionCode::from_wire(1)};
    if (request) {
        if (const auto* read = std::get_if<modbus::Request::ReadHoldingRegisters>(&*request)) {
            std::vector<std::uint16_t> values;
            for (std::uint16_t i = 0; i < read->qty; ++i) {
                values.push_back(static_cast<std::uint16_t>(read->start + i + bias));
            }
            response = modbus::Response::ReadHoldingRegisters{values};
        }
    }
    return modbus::encode_mbap(transaction_id.value_or(frame.transaction_id),
                               unit_id.value_or(frame.unit_id), modbus::encode_response(response));
}

inline void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace quelmar::test
