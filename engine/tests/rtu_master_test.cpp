/*
 * Runs RTU master transactions over a pseudo-terminal pair, with a thread playing the device end
 * from a script while the test drives rtu_transaction on a Runtime. Each test compares the
 * described outcome and the recorded tx and rx events. The fixture opens the master end in SetUp,
 * can reopen it with another unit or timeout, and in TearDown joins the device thread before
 * dropping the transport. The cases cover answers in one burst or byte by byte, broadcast, a table
 * of malformed answers with the check that reports each, timeouts, late answers, a vanished line,
 * endless garbage and a stalled write. Separate tests check how serial settings map onto termios
 * and how opening a port succeeds or fails.
 */
#include "quelmar/engine/rtu_master.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quelmar/engine/crc16.hpp"
#include "quelmar/engine/deadline_write.hpp"
#include "quelmar/engine/rtu_frame.hpp"
#include "quelmar/engine/serial_port.hpp"
#include "support/event_recorder.hpp"
#include "support/finish_within.hpp"
#include "support/pty_pair.hpp"

namespace quelmar::engine {
namespace {

using namespace std::chrono_literals;
using modbus::Request;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A whole answer frame from `unit` with `pdu` and a correct CRC.
Bytes frame(std::uint8_t unit, const Bytes& pdu) {
    return encode_rtu_frame(unit, pdu);
}

// A read-holding answer carrying `values`.
Bytes registers(std::uint8_t unit, const std::vector<std::uint16_t>& values) {
    // The byte count is twice the number of values, and each value goes high byte first; 125
    // values give a count of 250 and a 255-byte frame.
    Bytes pdu{0x03, static_cast<std::uint8_t>(values.size() * 2)};
    for (const auto v : values) {
        pdu.push_back(static_cast<std::uint8_t>(v >> 8));
        pdu.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return frame(unit, pdu);
}

const Request read_two = Request::ReadHoldingRegisters{0, 2};
const std::string read_two_frame = "01 03 00 00 00 02 c4 0b";
// Built from TransportError itself, so the expected text follows the error's own wording.
const std::string timeout_text = "error: " + TransportError(TransportError::Timeout{}).text();

class RtuMasterTest : public testing::Test {
  protected:
    // Generous: a loaded machine (sanitizers, parallel tests) can hold the device thread back.
    void SetUp() override { open(1, 5s); }

    // Replaces any transport from SetUp. A failed ASSERT returns only from this helper, so the
    // earlier transport stays in place.
    void open(std::uint8_t unit, std::chrono::steady_clock::duration timeout) {
        auto port = open_serial_port(runtime_.executor(), line_.path(), SerialSettings{});
        ASSERT_TRUE(port) << port.error();
        transport_ = std::make_unique<RtuTransport>(
            RtuTransport{std::move(port).value(), unit, timeout, 9, recorder_.sink()});
    }

    // Plays the device on its own thread while the test runs transactions.
    void device(std::function<void(test::PtyPair&)> script) {
        // The script runs on its own thread and shares line_ with the master side; TearDown joins
        // it.
        device_ = std::thread([this, script = std::move(script)] { script(line_); });
    }

    std::string run(const Request& request) {
        return test::describe(test::finish_within(runtime_, rtu_transaction(*transport_, request),
                                                  transport_->timeout + 10s, "the transaction"));
    }

    // Takes the recorded lines, so each call returns only the events since the previous call.
    Lines events() { return recorder_.take(transport_->sink); }

    // The device thread is joined first, so its script has finished with the line before the
    // transport is dropped; the members are then destroyed in reverse order of declaration.
    void TearDown() override {
        if (device_.joinable()) device_.join();
        transport_.reset();
    }

    // Declared first, so the runtime is destroyed last, after the transport and the recorder built
    // on it.
    Runtime runtime_{2};
    test::EventRecorder recorder_{runtime_};
    test::PtyPair line_;
    std::unique_ptr<RtuTransport> transport_;
    std::thread device_;
};

TEST_F(RtuMasterTest, AnswerInOneBurstOf255Bytes) {
    std::vector<std::uint16_t> values;
    // Values are i * 3, so the last three are 366, 369 and 372. 125 registers make the largest
    // read answer, 255 bytes, written in one burst.
    for (std::uint16_t i = 0; i < 125; ++i) values.push_back(static_cast<std::uint16_t>(i * 3));
    const Bytes answer = registers(1, values);
    device([answer](test::PtyPair& line) {
        // The device consumes the 8-byte request before it answers, so no answer is on the line
        // before the request is sent.
        line.read(8);
        line.write(answer);
    });
    const std::string result = run(Request::ReadHoldingRegisters{0, 125});
    EXPECT_TRUE(result.starts_with("response: ReadHoldingRegisters { values: [0, 3, 6, "));
    EXPECT_TRUE(result.ends_with(", 366, 369, 372] }")) << result;
    EXPECT_EQ(events(),
              (Lines{"tx request: 01 03 00 00 00 7d 85 eb", "rx response: " + test::hex(answer)}));
}

TEST_F(RtuMasterTest, AnswerInPiecesIsPutTogether) {
    device([](test::PtyPair& line) {
        line.read(8);
        // The answer goes one byte at a time with 3ms between, so the master must join many short
        // reads; 0x1234 and 0x5678 are 4660 and 22136.
        for (const std::uint8_t b : registers(1, {0x1234, 0x5678})) {
            line.write(Bytes{b});
            pause_ms(3);
        }
    });
    EXPECT_EQ(run(read_two), "response: ReadHoldingRegisters { values: [4660, 22136] }");
}

TEST_F(RtuMasterTest, BroadcastIsSentTwiceReportedAndNeverAnswered) {
    // Unit 0 is broadcast. The transaction ends with "no response" instead of waiting, and the
    // events hold two tx records with the same bytes.
    open(0, 5s);
    device([](test::PtyPair& line) { line.read(8); });
    EXPECT_EQ(run(read_two), "no response");
    EXPECT_EQ(events(),
              (Lines{"tx request: 00 03 00 00 00 02 c5 da",
                     "tx broadcast \u2014 no response expected: 00 03 00 00 00 02 c5 da"}));
}

struct BadAnswerCase {
    const char* name;
    Bytes answer;  // to a read of two holding registers from unit 1
    std::string result;
    std::string note;          // of the Rx record
    // How many leading bytes of the answer the rx record shows.
    std::size_t reported = 0;  // bytes in the Rx record; 0 means the whole answer
    friend void PrintTo(const BadAnswerCase& c, std::ostream* os) {
        *os << c.name << ": " << test::hex(c.answer);
    }
};

// Appends the given CRC low byte first, so a wrong CRC can be put on the wire on purpose.
Bytes with_crc(Bytes frame, std::uint16_t crc) {
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// A PDU of 2 + 255 bytes plus the unit and the 2-byte CRC makes 260 bytes, over the 256-byte
// limit.
Bytes coils_byte_count_255() {
    Bytes pdu{0x01, 0xFF};
    pdu.resize(2 + 255, 0);
    return frame(1, pdu);
}

class RtuMasterAnswerTest : public RtuMasterTest,
                            public testing::WithParamInterface<BadAnswerCase> {};

TEST_P(RtuMasterAnswerTest, ChecksComeInOrderAfterTheFrameIsReported) {
    const auto& c = GetParam();
    device([&](test::PtyPair& line) {
        line.read(8);
        line.write(c.answer);
    });
    // A coil answer is checked against a coil request; otherwise the function mismatch would be
    // reported before the length check.
    const Request request =
        c.answer[1] == 0x01 ? Request{Request::ReadCoils{0, 8}} : Request{read_two};
    EXPECT_EQ(run(request), c.result);
    const Bytes reported(c.answer.begin(),
                         c.answer.begin() + (c.reported ? c.reported : c.answer.size()));
    const Lines lines = events();
    // Exactly a tx and an rx record: the answer is reported before any check judges it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "rx " + c.note + ": " + test::hex(reported));
}

// The CRC is checked before the unit, so a foreign unit with a bad CRC reports the CRC.
// registers(1, {1}) gives a count of 2 where two registers need 4. For a foreign exception or an
// unknown function, the progress rule gives up after 3 bytes, so only those are reported, and 3 is
// below the minimum of 4.
INSTANTIATE_TEST_SUITE_P(
    Table, RtuMasterAnswerTest,
    testing::Values(
        BadAnswerCase{"exception", frame(1, {0x83, 0x02}),
                      "response: Exception { function: 3, code: IllegalDataAddress }", "response"},
        BadAnswerCase{"bad_crc", with_crc({1, 3, 4, 0, 1, 0, 2}, 0x0000),
                      "error: framing error: CRC mismatch: wire 0x0000, computed 0x322A \u2014 "
                      "usually wrong baud/parity or RS-485 echo",
                      "response"},
        BadAnswerCase{"other_unit", registers(7, {1, 2}),
                      "error: invalid response: device echo mismatch on unit id: sent 1, device "
                      "echoed 7",
                      "response"},
        BadAnswerCase{"other_unit_and_bad_crc", with_crc({7, 3, 4, 0, 1, 0, 2}, 0x1111),
                      "error: framing error: CRC mismatch: wire 0x1111, computed 0x324C \u2014 "
                      "usually wrong baud/parity or RS-485 echo",
                      "response"},
        BadAnswerCase{"other_valid_function", frame(1, {0x06, 0, 0, 0, 2}),
                      "error: invalid response: response function 0x06 does not match request "
                      "0x03",
                      "response"},
        BadAnswerCase{"wrong_byte_count", registers(1, {1}),
                      "error: invalid response: byte count 2 does not match expected 4",
                      "response"},
        BadAnswerCase{"exception_for_other_function", frame(1, {0x81, 0x02}),
                      "error: framing error: RTU frame too short: 3 bytes (minimum 4)",
                      "unparseable response header", 3},
        BadAnswerCase{"unknown_function", frame(1, {0x2B, 0x0E, 0x01}),
                      "error: framing error: RTU frame too short: 3 bytes (minimum 4)",
                      "unparseable response header", 3},
        BadAnswerCase{"longer_than_256", coils_byte_count_255(),
                      "error: framing error: RTU frame too long: 260 bytes (maximum 256)",
                      "response"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtuMasterTest, SilenceAndHalfAnswersTimeOutWithoutAnRxRecord) {
    // With a 150ms timeout, the first request gets no answer. The second gets {1, 3, 4, 0}, a
    // header and one data byte short of the 5 more it needs. Both time out with only the tx
    // record.
    open(1, 150ms);
    device([](test::PtyPair& line) {
        line.read(8);
        line.read(8);
        line.write(Bytes{1, 3, 4, 0});
    });
    EXPECT_EQ(run(read_two), timeout_text);
    EXPECT_EQ(events(), Lines{"tx request: " + read_two_frame});
    EXPECT_EQ(run(read_two), timeout_text);
    EXPECT_EQ(events(), Lines{"tx request: " + read_two_frame});
}

// The device answers only after reading the second request, so the first times out. The {1, 1}
// answer is then taken by the second transaction, and {2, 2}, sent 20ms later, waits in the port
// for the third.
TEST_F(RtuMasterTest, LateAnswerStartsTheNextTransaction) {
    open(1, 150ms);
    device([](test::PtyPair& line) {
        line.read(8);
        line.read(8);  // the second request, sent once the first has timed out
        line.write(registers(1, {1, 1}));
        pause_ms(20);
        line.write(registers(1, {2, 2}));
    });
    EXPECT_EQ(run(read_two), timeout_text);
    // The timeout is raised so that the second and third transactions cannot time out themselves.
    transport_->timeout = 5s;
    EXPECT_EQ(run(read_two), "response: ReadHoldingRegisters { values: [1, 1] }");
    // The second request's own answer waited in the port.
    EXPECT_EQ(run(read_two), "response: ReadHoldingRegisters { values: [2, 2] }");
}

TEST_F(RtuMasterTest, LineThatDisappearsFailsEveryTransactionWithoutHanging) {
    // With a 30s timeout, the result must come from the closed line, not from a timeout. Whether
    // it shows as a close or an I/O error depends on when the master notices.
    open(1, 30s);
    device([](test::PtyPair& line) {
        line.read(8);
        line.close_device();
    });
    const std::string first = run(read_two);
    EXPECT_TRUE(first == "error: connection closed by device" ||
                first.starts_with("error: I/O error: "))
        << first;
    EXPECT_EQ(events(), Lines{"tx request: " + read_two_frame});
    // Later requests cannot even be written, and nothing is reported for them.
    for (int i = 0; i < 2; ++i) {
        // Once the device end is gone, writing the request fails with errno 5, so no tx event is
        // recorded.
        EXPECT_EQ(run(read_two), "error: I/O error: Input/output error (os error 5)");
        EXPECT_EQ(events(), Lines{});
    }
}

TEST_F(RtuMasterTest, DeviceStreamingGarbageEndsEveryTransactionInTime) {
    open(1, 200ms);
    std::atomic<bool> done = false;
    // 0xAA repeated in 256-byte chunks never forms a valid header. Each transaction fails after
    // three bytes, as in the unknown-function case, well within 2s instead of at its timeout.
    device([&done](test::PtyPair& line) { line.stream_until(done, Bytes(256, 0xAA)); });
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(read_two), "error: framing error: RTU frame too short: 3 bytes (minimum 4)");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    // The device reads `done` until it ends, so it ends before `done` goes.
    done = true;
    device_.join();
}

// A line that takes no more bytes (the device end has stopped reading and the system's buffer is
// full) holds a write until the deadline, no longer.
TEST_F(RtuMasterTest, WriteToALineThatTakesNoMoreEndsAtTheDeadline) {
    // 1 MiB is more than the line buffers while nothing reads the device end, so the write must
    // stop with Timeout after 200ms; kHangBound keeps a write that never ends from hanging the
    // test.
    const Bytes flood(1 << 20, 0);
    const auto result = test::finish_within(
        runtime_, write_with_deadline(transport_->port, deadline_after(200ms), flood),
        test::kHangBound, "the write");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TransportError(TransportError::Timeout{}));
}

// The termios bits that applying settings is expected to leave.
struct LineCase {
    SerialSettings settings;
    tcflag_t size;
    bool parity_on;
    bool odd;
    bool two_stop_bits;
    speed_t speed;
};

TEST(ApplySerialSettings, MapsTheStoredValuesOntoTheLine) {
    // Out-of-range values fall back: 9 or 0 data bits give CS8, and 3 or 0 stop bits give one stop
    // bit. Even parity sets PARENB without PARODD.
    const LineCase cases[] = {
        {{9600, 8, SerialParity::None, 1}, CS8, false, false, false, B9600},
        {{19200, 7, SerialParity::Even, 2}, CS7, true, false, true, B19200},
        {{115200, 6, SerialParity::Odd, 1}, CS6, true, true, false, B115200},
        {{4800, 5, SerialParity::None, 2}, CS5, false, false, true, B4800},
        {{9600, 9, SerialParity::None, 3}, CS8, false, false, false, B9600},
        {{9600, 0, SerialParity::Even, 0}, CS8, true, false, false, B9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud " << c.settings.baud);
        // A line left with handshakes and odd parity by whoever used it before.
        termios tio{};
        // Every flag the settings must clear starts set, so the test checks that bits are cleared,
        // not only set.
        tio.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
        tio.c_iflag = IXON | IXOFF | INPCK;
        ASSERT_TRUE(apply_serial_settings(tio, c.settings));
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parity_on);
        // Input parity checking is on exactly when parity is.
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parity_on);
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
    }
}

TEST(OpenSerialPort, OpensRawAndExclusive) {
    Runtime runtime(2);
    test::PtyPair line;
    auto port = open_serial_port(runtime.executor(), line.path(),
                                 SerialSettings{38400, 8, SerialParity::None, 1});
    ASSERT_TRUE(port) << port.error();
    termios tio{};
    // Reads back the attributes actually applied to the open descriptor, not the ones requested.
    ASSERT_EQ(::tcgetattr(port->native_handle(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    int exclusive = 0;
    // TIOCGEXCL reports whether exclusive mode, which refuses further opens of the terminal, is
    // set on the descriptor.
    ASSERT_EQ(::ioctl(port->native_handle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
}

TEST(OpenSerialPort, FailuresAreDescribed) {
    Runtime runtime(2);
    test::PtyPair line;
    // The cases are a missing path, a device that is not a terminal, a baud the system rejects,
    // and a baud of 0, whose message has no os error attached.
    const std::pair<std::string, SerialSettings> cases[] = {
        {"/dev/quelmar-no-such-port", SerialSettings{}},
        {"/dev/null", SerialSettings{}},
        {line.path(), SerialSettings{12345, 8, SerialParity::None, 1}},
        {line.path(), SerialSettings{0, 8, SerialParity::None, 1}},
    };
    const std::string expected[] = {
        "No such file or directory (os error 2)",
        "Inappropriate ioctl for device (os error 25)",
        "baud rate 12345 is not supported: Invalid argument (os error 22)",
        "baud rate 0 is not supported",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto port = open_serial_port(runtime.executor(), cases[i].first, cases[i].second);
        ASSERT_FALSE(port) << cases[i].first;
        EXPECT_EQ(port.error(), expected[i]);
    }
}

}  // namespace
}  // namespace quelmar::engine
