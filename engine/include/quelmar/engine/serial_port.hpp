#pragma once
// Opening a serial line for an RTU master: raw bytes, the line settings of the definition, no
// flow control, and no other program on the same port while it is open.

#include <termios.h>
#include <boost/asio/any_io_executor.hpp>

#include <boost/asio/serial_port.hpp>
#include <cstdint>
#include <string>

#include "quelmar/modbus/result.hpp"

namespace quelmar::engine {

enum class SerialParity { None, Even, Odd };

// The settings as a definition stores them; open_serial_port maps them onto what a line can do.
struct SerialSettings {
    std::uint32_t baud = 9600;
    // 5, 6 or 7; any other value means 8.
    std::uint8_t data_bits = 8;
    // With Even or Odd the port checks the parity of what it receives.
    SerialParity parity = SerialParity::None;
    // 2 means two stop bits; any other value means one.
    std::uint8_t stop_bits = 1;
};

// Writes the settings into a line's attributes, leaving the rest (raw mode) as it is; fails with a
// description when the line cannot take them, e.g. a baud rate the system has no speed for.
modbus::Result<void, std::string> apply_serial_settings(termios& attributes,
                                                        const SerialSettings& settings);

// A serial port that no other program can open while it is open here. Exclusive access belongs to
// the line, not to the descriptor: a line closed without giving it back stays closed to every
// later opener but root, for as long as the line exists (a pty until its other end goes), so it
// is given back whenever the port closes: on close(), on destruction, and when a port is moved
// over it.
class ExclusiveSerialPort : public boost::asio::serial_port {
  public:
    explicit ExclusiveSerialPort(const boost::asio::any_io_executor& executor)
        : boost::asio::serial_port(executor) {}
    ExclusiveSerialPort(ExclusiveSerialPort&& other) noexcept;
    ExclusiveSerialPort& operator=(ExclusiveSerialPort&& other) noexcept;
    ~ExclusiveSerialPort();

    // Takes the open line for this port alone; false (errno set) when the line refuses.
    bool make_exclusive();
    void close();

  private:
    void give_back_exclusive();

    bool exclusive_ = false;
};

// The port open for reading and writing on `executor`, or a description of why it could not be
// opened (for example "No such file or directory (os error 2)").
modbus::Result<ExclusiveSerialPort, std::string> open_serial_port(
    const boost::asio::any_io_executor& executor, const std::string& name,
    const SerialSettings& settings);

}  // namespace quelmar::engine
