// Our master transactions against an independent Modbus implementation: pymodbus serving a device
// over loopback TCP and over a serial line made of a socat pty pair.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quelmar/engine/rtu_master.hpp"
#include "quelmar/engine/serial_port.hpp"
#include "quelmar/engine/tcp_master.hpp"
#include "support/child_process.hpp"
#include "support/event_recorder.hpp"
#include "support/finish_within.hpp"

namespace quelmar::engine {
namespace {

using namespace std::chrono_literals;
using modbus::Request;

// The device script is found through the source-tree path fixed at build time, so the tests run
// from any working directory; each test starts it with "tcp", or with "rtu" and the pty path to
// serve.
const std::string peer = QUELMAR_SOURCE_DIR "/engine/tests/peers/pymodbus_device.py";

// Every function code, the device's address limit, and writes read back.
void converse(const std::function<std::string(const Request&)>& run) {
    // Expected values for the final read of 125 registers at address 70: 1070 to 1194, following
    // the device's pattern of 1000 plus the address seen in the first read, where addresses 0 to 2
    // give 1000 to 1002.
    std::vector<std::uint16_t> many(125);
    for (std::uint16_t i = 0; i < 125; ++i) many[i] = static_cast<std::uint16_t>(1000 + 70 + i);
    // The steps depend on their order. The read of 9 registers at 4 covers addresses 4 to 12, so
    // it returns the 4242 written at 5 and the 1, 2, 65535 written at 10 to 12. The later coil
    // reads return the coil written at 1 and the coils written at 20 to 22. The read at 199 for 2
    // goes past the device's last address, and input registers follow 2000 plus the address.
    const std::pair<Request, std::string> steps[] = {
        {Request::ReadHoldingRegisters{0, 3},
         "response: ReadHoldingRegisters { values: [1000, 1001, 1002] }"},
        {Request::ReadInputRegisters{197, 3},
         "response: ReadInputRegisters { values: [2197, 2198, 2199] }"},
        {Request::ReadCoils{0, 10},
         "response: ReadCoils { coils: [true, false, false, true, false, false, true, false, "
         "false, true] }"},
        {Request::ReadDiscreteInputs{1, 3},
         "response: ReadDiscreteInputs { coils: [true, false, true] }"},
        {Request::WriteSingleRegister{5, 4242},
         "response: WriteSingleRegister { addr: 5, value: 4242 }"},
        {Request::WriteMultipleRegisters{10, {1, 2, 65535}},
         "response: WriteMultipleRegisters { start: 10, qty: 3 }"},
        {Request::ReadHoldingRegisters{4, 9},
         "response: ReadHoldingRegisters { values: [1004, 4242, 1006, 1007, 1008, 1009, 1, 2, "
         "65535] }"},
        {Request::WriteSingleCoil{1, true}, "response: WriteSingleCoil { addr: 1, on: true }"},
        {Request::WriteMultipleCoils{20, {true, true, false}},
         "response: WriteMultipleCoils { start: 20, qty: 3 }"},
        {Request::ReadCoils{0, 2}, "response: ReadCoils { coils: [true, true] }"},
        {Request::ReadCoils{19, 4}, "response: ReadCoils { coils: [false, true, true, false] }"},
        {Request::ReadHoldingRegisters{199, 2},
         "response: Exception { function: 3, code: IllegalDataAddress }"},
        {Request::ReadHoldingRegisters{70, 125},
         "response: " +
             modbus::Response(modbus::Response::ReadHoldingRegisters{many}).debug_text()},
    };
    // Each outcome is compared as its full description text, so a mismatch prints the whole
    // response or error; EXPECT lets later steps run, though they may then fail on state left by
    // the failed one.
    for (const auto& [request, expected] : steps) EXPECT_EQ(run(request), expected);
}

TEST(MasterAgainstPymodbus, TcpTransaction) {
    // The child prints the TCP port it bound as its first output line; an empty result means it
    // exited or printed nothing.
    test::ChildProcess device({"/usr/bin/python3", peer, "tcp"});
    const auto port = device.first_line();
    ASSERT_TRUE(port) << "pymodbus device did not start";

    Runtime runtime(2);
    test::EventRecorder recorder(runtime);
    boost::asio::ip::tcp::socket socket(runtime.executor());
    // The connection is made synchronously, before the transport takes ownership of the socket.
    socket.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(*port))});
    // Disables Nagle's algorithm, so each small request frame goes out at once instead of being
    // held back while earlier data is unacknowledged.
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    // The 3s here is the per-transaction timeout that transport.timeout reports in the bound
    // below.
    TcpTransport transport(std::move(socket), 1, 3s, 1, recorder.sink());
    converse([&](const Request& request) {
        // The wait is bounded at the transaction's own timeout plus 10s, so a transaction that
        // never finishes fails the test instead of blocking it; describe turns the result into the
        // "response: ..." text that converse compares.
        return test::describe(test::finish_within(runtime, tcp_transaction(transport, request),
                                                  transport.timeout + 10s, "the transaction"));
    });
}

// A pair of linked ptys in a directory of its own, removed with it.
class SocatLine {
  public:
    // mkdtemp fills in the XXXXXX of the buffer in place and creates a directory only this object
    // uses; socat then puts its two pty links inside it.
    SocatLine() {
        char dir[] = "/tmp/quelmar-line-XXXXXX";
        dir_ = ::mkdtemp(dir);
        socat_.emplace(std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + device_end(),
                                                "pty,raw,echo=0,link=" + master_end()});
        // socat creates the links after it starts, so the constructor polls up to 500 times at
        // 10ms (about 5 s) for both. If they never appear it returns anyway, and opening an end
        // fails later.
        for (int i = 0; i < 500 && !(exists(device_end()) && exists(master_end())); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // The socat child is destroyed before the directory holding its links is removed.
    ~SocatLine() {
        socat_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::string device_end() const { return (dir_ / "device").string(); }
    std::string master_end() const { return (dir_ / "master").string(); }

  private:
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    std::filesystem::path dir_;
    std::optional<test::ChildProcess> socat_;
};

TEST(MasterAgainstPymodbus, RtuTransaction) {
    SocatLine line;
    // The device opens its end of the pair and prints "ready" before the master opens the other
    // end.
    test::ChildProcess device({"/usr/bin/python3", peer, "rtu", line.device_end()});
    ASSERT_EQ(device.first_line(), "ready");

    Runtime runtime(2);
    test::EventRecorder recorder(runtime);
    auto port = open_serial_port(runtime.executor(), line.master_end(),
                                 SerialSettings{19200, 8, SerialParity::None, 1});
    ASSERT_TRUE(port) << port.error();
    RtuTransport transport{std::move(port).value(), 1, 3s, 1, recorder.sink()};
    converse([&](const Request& request) {
        return test::describe(test::finish_within(runtime, rtu_transaction(transport, request),
                                                  transport.timeout + 10s, "the transaction"));
    });
}

}  // namespace
}  // namespace quelmar::engine
