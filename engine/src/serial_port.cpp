/*
 * Opens a serial line by name, claims it for this process alone and writes the given settings into
 * its terminal attributes. open_serial_port opens the port, calls make_exclusive, reads the
 * current attributes, lets apply_serial_settings change them, then applies them at once. If any
 * step fails, it returns the error text and the local port is destroyed, which gives the claim
 * back. ExclusiveSerialPort records in exclusive_ whether it holds TIOCEXCL. Its moves hand the
 * flag over and clear it in the source, so close or the destructor releases a claim at most once.
 */
#include "quelmar/engine/serial_port.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <utility>

#include "quelmar/engine/os_error.hpp"

namespace quelmar::engine {

namespace asio = boost::asio;
using Port = asio::serial_port;

namespace {

// Sizes 5 to 7 pass through and every other value becomes 8, so 0 and 9 both give 8.
unsigned character_size(std::uint8_t data_bits) {
    return data_bits >= 5 && data_bits <= 7 ? data_bits : 8;
}

// Any value not listed, as well as None, leaves the switch and gives no parity.
Port::parity::type parity(SerialParity p) {
    switch (p) {
        case SerialParity::Even:
            return Port::parity::even;
        case SerialParity::Odd:
            return Port::parity::odd;
        case SerialParity::None:
            break;
    }
    return Port::parity::none;
}

// Reads errno at once, so it must be called straight after the failing system call, before
// anything else can overwrite errno.
std::string system_error_text() {
    return os_error_text(boost::system::error_code(errno, boost::system::system_category()));
}

}  // namespace

modbus::Result<void, std::string> apply_serial_settings(termios& attributes,
                                                        const SerialSettings& s) {
    // Baud 0 is not a speed: on a real line it hangs up.
    if (s.baud == 0) return modbus::Err{fmt::format("baud rate {} is not supported", s.baud)};
    // Each later store runs only while ec is clear, so the error that is reported comes from the
    // first store that failed.
    boost::system::error_code ec;
    Port::baud_rate(s.baud).store(attributes, ec);
    if (ec) {
        return modbus::Err{
            fmt::format("baud rate {} is not supported: {}", s.baud, os_error_text(ec))};
    }
    // Parity, when on, also turns on the checking of what arrives.
    Port::character_size(character_size(s.data_bits)).store(attributes, ec);
    if (!ec) Port::parity(parity(s.parity)).store(attributes, ec);
    // Checking left on by an earlier user of the line means nothing without a parity bit.
    if (s.parity == SerialParity::None) attributes.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (!ec) {
        // Any value other than 2 gives one stop bit.
        Port::stop_bits(s.stop_bits == 2 ? Port::stop_bits::two : Port::stop_bits::one)
            .store(attributes, ec);
    }
    // Flow control is always turned off, whatever the settings hold.
    if (!ec) Port::flow_control(Port::flow_control::none).store(attributes, ec);
    if (ec) return modbus::Err{os_error_text(ec)};
    return {};
}

ExclusiveSerialPort::ExclusiveSerialPort(ExclusiveSerialPort&& other) noexcept
    : Port(std::move(other)), exclusive_(std::exchange(other.exclusive_, false)) {}

ExclusiveSerialPort& ExclusiveSerialPort::operator=(ExclusiveSerialPort&& other) noexcept {
    if (this != &other) {
        give_back_exclusive();
        // The claim on this object's current handle is given back first, because that handle is
        // about to be replaced by the other object's port.
        Port::operator=(std::move(other));
        exclusive_ = std::exchange(other.exclusive_, false);
    }
    return *this;
}

ExclusiveSerialPort::~ExclusiveSerialPort() {
    give_back_exclusive();
}

bool ExclusiveSerialPort::make_exclusive() {
    // TIOCEXCL makes further opens of the terminal by other processes fail while the claim is
    // held.
    if (::ioctl(native_handle(), TIOCEXCL) != 0) return false;
    exclusive_ = true;
    return true;
}

void ExclusiveSerialPort::close() {
    give_back_exclusive();
    boost::system::error_code ignored;
    Port::close(ignored);
}

void ExclusiveSerialPort::give_back_exclusive() {
    // The exchange clears the flag before it is tested, so a second call, or a call on a closed
    // port, issues no ioctl.
    if (!std::exchange(exclusive_, false) || !is_open()) return;
    ::ioctl(native_handle(), TIOCNXCL);
}

modbus::Result<ExclusiveSerialPort, std::string> open_serial_port(
    const asio::any_io_executor& executor, const std::string& name,
    const SerialSettings& settings) {
    // Opening puts the line in raw mode.
    ExclusiveSerialPort port(executor);
    boost::system::error_code ec;
    port.open(name, ec);
    if (ec) return modbus::Err{os_error_text(ec)};

    // Another program opening the line meanwhile would read half of our answers.
    if (!port.make_exclusive()) return modbus::Err{system_error_text()};

    // Zero-initialised, so any field that tcgetattr leaves untouched holds zero rather than
    // garbage.
    termios attributes{};
    if (::tcgetattr(port.native_handle(), &attributes) != 0) {
        return modbus::Err{system_error_text()};
    }
    if (auto applied = apply_serial_settings(attributes, settings); !applied) {
        return modbus::Err{std::move(applied).error()};
    }
    // TCSANOW applies the attributes immediately, without waiting for pending output to drain.
    if (::tcsetattr(port.native_handle(), TCSANOW, &attributes) != 0) {
        return modbus::Err{system_error_text()};
    }
    return port;
}

}  // namespace quelmar::engine
