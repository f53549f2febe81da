#pragma once
// A pseudo-terminal pair standing in for a serial line: the program under test opens `path()` as
// its serial port, and the test plays the device on the other end.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quelmar::test {

class PtyPair {
  public:
    PtyPair() {
        int device = -1;
        int line = -1;
        if (::openpty(&device, &line, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        device_ = device;
        path_ = ::ttyname(line);
        // The line end stays usable by path while the device end is open; holding it here
        // would keep the test's own descriptor on the line.
        ::close(line);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() { close_device(); }

    const std::string& path() const { return path_; }

    // Up to n bytes that the program wrote, waiting at most `timeout` for them all.
    std::vector<std::uint8_t> read(std::size_t n,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<std::uint8_t> bytes(n);
        std::size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (done < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{device_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = ::read(device_, bytes.data() + done, n - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

    // Gives up when the line takes no bytes for five seconds.
    void write(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{device_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::write(device_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Writes `bytes` again and again, without pause, until `stop` is set; waits for room no longer
    // than a moment each time, so a line that nobody reads any more cannot hold it.
    void stream_until(const std::atomic<bool>& stop, std::span<const std::uint8_t> bytes) {
        const int flags = ::fcntl(device_, F_GETFL);
        ::fcntl(device_, F_SETFL, flags | O_NONBLOCK);
        while (!stop) {
            pollfd p{device_, POLLOUT, 0};
            // Before the program opens the line, and after it closes it, the device end only
            // reports a hang-up.
            if (::poll(&p, 1, 50) <= 0 || ::write(device_, bytes.data(), bytes.size()) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::fcntl(device_, F_SETFL, flags);
    }

    // The device end goes away, as when a USB adapter is pulled.
    void close_device() {
        if (device_ >= 0) ::close(device_);
        device_ = -1;
    }

  private:
    int device_ = -1;
    std::string path_;
};

}  // namespace quelmar::test
