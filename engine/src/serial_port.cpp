#include "quelmar/engine/serial_port.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "quelmar/engine/os_error.hpp"

namespace quelmar::engine {

namespace asio = boost::asio;
using Port = asio::serial_port;

namespace {

Port::character_size character_size(std::uint8_t data_bits) {
    switch (data_bits) {
        case 5:
        case 6:
        case 7:
            return Port::character_size(data_bits);
        default:
            return Port::character_size(8);
    }
}

Port::parity parity(SerialParity p) {
    switch (p) {
        case SerialParity::Even:
            return Port::parity(Port::parity::even);
        case SerialParity::Odd:
            return Port::parity(Port::parity::odd);
        case SerialParity::None:
            break;
    }
    return Port::parity(Port::parity::none);
}

Port::stop_bits stop_bits(std::uint8_t n) {
    return Port::stop_bits(n == 2 ? Port::stop_bits::two : Port::stop_bits::one);
}

// Applies every setting, stopping at the first the line refuses.
boost::system::error_code configure(Port& port, const SerialSettings& s) {
    boost::system::error_code ec;
    port.set_option(Port::character_size(character_size(s.data_bits)), ec);
    if (!ec) port.set_option(parity(s.parity), ec);
    if (!ec) port.set_option(stop_bits(s.stop_bits), ec);
    if (!ec) port.set_option(Port::flow_control(Port::flow_control::none), ec);
    return ec;
}

}  // namespace

modbus::Result<Port, std::string> open_serial_port(const asio::any_io_executor& executor,
                                                   const std::string& name,
                                                   const SerialSettings& settings) {
    Port port(executor);
    boost::system::error_code ec;
    port.open(name, ec);
    if (ec) return modbus::Err{os_error_text(ec)};

    // Another program opening the line meanwhile would read half of our answers.
    if (::ioctl(port.native_handle(), TIOCEXCL) != 0) {
        return modbus::Err{
            os_error_text(boost::system::error_code(errno, boost::system::system_category()))};
    }
    // Baud 0 is not a speed: on a real line it hangs up.
    if (settings.baud == 0) {
        return modbus::Err{fmt::format("baud rate {} is not supported", settings.baud)};
    }
    port.set_option(Port::baud_rate(settings.baud), ec);
    if (ec) {
        return modbus::Err{
            fmt::format("baud rate {} is not supported: {}", settings.baud, os_error_text(ec))};
    }
    if (const auto error = configure(port, settings)) return modbus::Err{os_error_text(error)};
    return port;
}

}  // namespace quelmar::engine
