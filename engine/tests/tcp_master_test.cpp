/*
 * Tests TcpTransport, the Modbus TCP master, against a ScriptedTcpDevice on loopback whose script
 * reads request frames and answers with chosen bytes. Each test connects through the fixture, runs
 * tcp_transaction calls bounded by finish_within, and compares the described result with the lines
 * the EventRecorder took from the transport's sink. Those lines show each frame sent, each frame
 * received, stale frames discarded and state changes. The cases cover transaction id numbering and
 * wrap, late answers after a timeout, frames split or joined across reads, malformed answers,
 * non-Modbus peers, a table of misbehaving devices, and the write and read deadlines.
 */
#include "quelmar/engine/tcp_master.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quelmar/engine/deadline_write.hpp"
#include "support/event_recorder.hpp"
#include "support/finish_within.hpp"
#include "support/misbehaving_tcp_devices.hpp"
#include "support/scripted_tcp_device.hpp"

namespace quelmar::engine {
namespace {

using namespace std::chrono_literals;
using modbus::Request;
using test::Bytes;
using test::DeviceLink;
using test::pause_ms;
using Lines = std::vector<std::string>;

// Builds the request without checking it, so an out-of-range quantity such as 126 reaches the
// transport and is refused there.
Request read_holding(std::uint16_t start, std::uint16_t qty) {
    return Request::ReadHoldingRegisters{start, qty};
}

class TcpMasterTest : public testing::Test {
  protected:
    // Starts the device and connects a transport for unit 1 to it.
    void connect(test::ScriptedTcpDevice::Script script,
                 std::chrono::steady_clock::duration timeout = 2s) {
        device_ = std::make_unique<test::ScriptedTcpDevice>(std::move(script));
        boost::asio::ip::tcp::socket socket(runtime_.executor());
        // The socket connects before the transport exists; no_delay keeps small request frames
        // from being held back by Nagle's algorithm.
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), device_->port()});
        socket.set_option(boost::asio::ip::tcp::no_delay(true));
        transport_ =
            std::make_unique<TcpTransport>(std::move(socket), 1, timeout, 7, recorder_.sink());
    }

    std::string run(const Request& request) {
        // Allows the transport's own timeout plus 10 s, so a transaction that overruns its timeout
        // fails the test instead of blocking it.
        return test::describe(test::finish_within(runtime_, tcp_transaction(*transport_, request),
                                                  transport_->timeout + 10s, "the transaction"));
    }

    // take hands back the lines recorded since the previous call, so each check sees only the
    // latest transaction's events.
    Lines events() { return recorder_.take(transport_->sink); }

    void TearDown() override {
        // The device's script ends once the master has gone.
        transport_.reset();
        device_.reset();
    }

    Runtime runtime_{2};
    test::EventRecorder recorder_{runtime_};
    std::unique_ptr<test::ScriptedTcpDevice> device_;
    std::unique_ptr<TcpTransport> transport_;
};

// Answers every request until the master goes.
void answer_all(DeviceLink& link) {
    while (true) {
        const Bytes request = link.read_frame();
        // read_frame returns an empty frame once the master has closed, which ends the loop and
        // the script.
        if (request.empty()) return;
        link.send(test::answer(request));
    }
}

TEST_F(TcpMasterTest, TransactionIdsStartAtOneWrapToZeroAndSkipRefusedRequests) {
    connect(answer_all);
    EXPECT_EQ(run(read_holding(0, 2)), "response: ReadHoldingRegisters { values: [0, 1] }");
    // The header reads tid 00 01, protocol id 0, length 6 (the unit byte plus five PDU bytes),
    // then the unit byte 01.
    EXPECT_EQ(events(), (Lines{"tx request: 00 01 00 00 00 06 01 03 00 00 00 02",
                               "rx response: 00 01 00 00 00 07 01 03 04 00 00 00 01"}));

    EXPECT_EQ(run(read_holding(0, 126)),
              "error: request refused: function 0x03: quantity 126 outside spec range 1..=125");
    // A refused request puts nothing on the wire and records no event.
    EXPECT_EQ(events(), Lines{});

    // The refused request used no id, so this one gets tid 2.
    run(read_holding(10, 1));
    EXPECT_EQ(events().at(0), "tx request: 00 02 00 00 00 06 01 03 00 0a 00 01");

    // 65535 is sent once; the counter then wraps to 0, not to 1.
    transport_->next_tid = 65535;
    run(read_holding(10, 1));
    EXPECT_EQ(events().at(0), "tx request: ff ff 00 00 00 06 01 03 00 0a 00 01");
    run(read_holding(10, 1));
    EXPECT_EQ(events().at(0), "tx request: 00 00 00 00 00 06 01 03 00 0a 00 01");
}

TEST_F(TcpMasterTest, LateAnswerIsReportedStaleAndTheTransactionWaitsForItsOwn) {
    connect(
        [](DeviceLink& link) {
            // The script reads both requests before answering, so transaction 1 has timed out by
            // the time its answer is sent.
            const Bytes first = link.read_frame();
            const Bytes second = link.read_frame();
            link.send(test::answer(first));
            pause_ms(30);
            link.send(test::answer(second));
            link.wait_for_close();
        },
        100ms);
    EXPECT_EQ(run(read_holding(0, 1)),
              "error: " + TransportError(TransportError::Timeout{}).text());
    // Only the tx line of transaction 1 is recorded; its answer has not arrived yet.
    EXPECT_EQ(events().size(), 1u);

    transport_->timeout = 5s;
    // The answer to tid 1 is read first and logged as stale; the answer to tid 2 follows 30 ms
    // later and completes this transaction.
    EXPECT_EQ(run(read_holding(5, 1)), "response: ReadHoldingRegisters { values: [5] }");
    EXPECT_EQ(events(),
              (Lines{"tx request: 00 02 00 00 00 06 01 03 00 05 00 01",
                     "rx stale response discarded (transaction 1, expected 2): 00 01 00 00 00 05 "
                     "01 03 02 00 00",
                     "rx response: 00 02 00 00 00 05 01 03 02 00 05"}));
}

TEST_F(TcpMasterTest, FramesOfOneReadAreTakenInOrderAndTheRestWaits) {
    // extra is a complete frame with tid 77, appended to the first answer so both frames arrive in
    // one send.
    const Bytes extra = modbus::encode_mbap(77, 1, Bytes{0x03, 0x02, 0x00, 0x09});
    connect([&](DeviceLink& link) {
        Bytes both = test::answer(link.read_frame());
        both.insert(both.end(), extra.begin(), extra.end());
        link.send(both);
        link.send(test::answer(link.read_frame()));
        link.wait_for_close();
    });
    EXPECT_EQ(run(read_holding(1, 1)), "response: ReadHoldingRegisters { values: [1] }");
    EXPECT_EQ(events().size(), 2u);
    // The first transaction consumes only its own frame and leaves extra unparsed in rx_buf.
    EXPECT_EQ(transport_->rx_buf, extra);

    EXPECT_EQ(run(read_holding(2, 1)), "response: ReadHoldingRegisters { values: [2] }");
    // The buffered tid 77 frame is discarded as stale before the real answer is read.
    EXPECT_EQ(events(), (Lines{"tx request: 00 02 00 00 00 06 01 03 00 02 00 01",
                               "rx stale response discarded (transaction 77, expected 2): " +
                                   test::hex(extra),
                               "rx response: 00 02 00 00 00 05 01 03 02 00 02"}));
    EXPECT_TRUE(transport_->rx_buf.empty());
}

// Each byte goes out alone with a 2 ms pause, so the master must join many partial reads into one
// frame.
TEST_F(TcpMasterTest, AnswerArrivingOneByteAtATimeIsPutTogether) {
    connect([](DeviceLink& link) {
        for (const std::uint8_t b : test::answer(link.read_frame())) {
            link.send(Bytes{b});
            pause_ms(2);
        }
        link.wait_for_close();
    });
    EXPECT_EQ(run(read_holding(3, 3)), "response: ReadHoldingRegisters { values: [3, 4, 5] }");
}

struct AnswerCase {
    const char* name;
    Bytes frame;  // the device's whole answer to a read of holding registers 0..1, tid 1
    std::string result;
    friend void PrintTo(const AnswerCase& c, std::ostream* os) {
        *os << c.name << ": " << test::hex(c.frame);
    }
};

class TcpMasterAnswerTest : public TcpMasterTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(TcpMasterAnswerTest, EveryFrameWithTheRightIdIsReportedAsResponse) {
    const auto& c = GetParam();
    connect([&](DeviceLink& link) {
        link.read_frame();
        link.send(c.frame);
        link.wait_for_close();
    });
    EXPECT_EQ(run(read_holding(0, 2)), c.result);
    // Every case carries tid 1, so its frame is logged as a response even when its content is then
    // judged invalid.
    EXPECT_EQ(events(), (Lines{"tx request: 00 01 00 00 00 06 01 03 00 00 00 02",
                               "rx response: " + test::hex(c.frame)}));
}

// Each case names its own test, through the name generator below.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpMasterAnswerTest,
    testing::Values(
        AnswerCase{"other_unit_is_accepted",
                   modbus::encode_mbap(1, 5, Bytes{0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B}),
                   "response: ReadHoldingRegisters { values: [10, 11] }"},
        AnswerCase{"exception", modbus::encode_mbap(1, 1, Bytes{0x83, 0x02}),
                   "response: Exception { function: 3, code: IllegalDataAddress }"},
        AnswerCase{"wrong_byte_count", modbus::encode_mbap(1, 1, Bytes{0x03, 0x02, 0x00, 0x0A}),
                   "error: invalid response: byte count 2 does not match expected 4"},
        AnswerCase{"other_function", modbus::encode_mbap(1, 1, Bytes{0x04, 0x04, 0, 0, 0, 0}),
                   "error: invalid response: response function 0x04 does not match request "
                   "0x03"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpMasterTest, PeerThatIsNotModbusIsAFramingErrorAndItsBytesAreDropped) {
    connect([](DeviceLink& link) {
        link.read_frame();
        // These text bytes land in the MBAP header, so the decoded protocol id is nonzero and the
        // frame is rejected as not Modbus.
        link.send(std::string_view("HTTP/1.1 400 Bad Request\r\n\r\n"));
        link.send(test::answer(link.read_frame()));
        link.wait_for_close();
    });
    const std::string framing =
        "framing error: MBAP protocol id 0x5450 (expected 0x0000) \u2014 peer is not speaking "
        "Modbus TCP";
    EXPECT_EQ(run(read_holding(0, 1)), "error: " + framing);
    const Lines reported = events();
    // The two events are the tx line and the framing state line.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1], "state: " + framing);

    // The bad bytes were dropped, so the next transaction reads the clean answer.
    EXPECT_EQ(run(read_holding(4, 1)), "response: ReadHoldingRegisters { values: [4] }");
}

// Whatever a misbehaving device does, every transaction ends within its timeout (plus one read of
// what has already arrived) with the error that fits, and so does every later one on the same
// transport.
class TcpMasterMisbehaviourTest : public TcpMasterTest,
                                  public testing::WithParamInterface<test::Misbehaviour> {};

TEST_P(TcpMasterMisbehaviourTest, EveryTransactionEndsInTimeWithTheDevicesError) {
    const auto timeout = 300ms;
    connect(GetParam().script, timeout);
    std::vector<std::string> failures;
    for (const auto& text : GetParam().failures) failures.push_back("error: " + text);
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const std::string result = run(read_holding(0, 1));
        const auto took = std::chrono::steady_clock::now() - started;
        // Some devices behave on their first transaction, so a response is allowed only at i == 0;
        // every other result must be one of the device's listed failures.
        if (i == 0 && result.starts_with("response: ")) continue;
        EXPECT_THAT(failures, testing::Contains(result)) << "transaction " << i;
        // 2 s of slack covers reading what has already arrived after the deadline.
        EXPECT_LT(took, timeout + 2s) << "transaction " << i << ": " << result;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, TcpMasterMisbehaviourTest,
                         testing::ValuesIn(test::misbehaving_tcp_devices()),
                         [](const testing::TestParamInfo<test::Misbehaviour>& info) {
                             return info.param.name;
                         });

// A device that has stopped reading fills what the system buffers; the write then ends at the
// deadline instead of waiting for room that never comes.
TEST_F(TcpMasterTest, WriteToADeviceThatStoppedReadingEndsAtTheDeadline) {
    connect([](DeviceLink& link) { link.wait_for_hangup_unread(); });
    // 64 << 20 bytes is far more than the loopback buffers hold while the peer does not read.
    const Bytes flood(64 << 20, 0);
    const auto result = test::finish_within(
        runtime_, write_with_deadline(transport_->stream, deadline_after(300ms), flood),
        test::kHangBound, "the write");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TransportError(TransportError::Timeout{}));
    // What is still unsent would hold back an orderly close.
    transport_->stream.set_option(boost::asio::socket_base::linger(true, 0));
}

TEST_F(TcpMasterTest, BytesAlreadyThereAreTakenEvenAfterTheDeadline) {
    std::promise<void> timed_out;
    connect(
        [&](DeviceLink& link) {
            const Bytes first = link.read_frame();
            // The script holds its answers until the test has seen the first transaction time out.
            timed_out.get_future().wait_for(test::kHangBound);
            // The late answer and, ahead of its request, the answer to transaction 2.
            Bytes both = test::answer(first);
            // The expected [100] below comes from this answer, which carries 100 for transaction
            // 2.
            const Bytes next = test::answer(first, 100, 2);
            both.insert(both.end(), next.begin(), next.end());
            link.send(both);
            link.wait_for_close();
        },
        50ms);
    EXPECT_TRUE(run(read_holding(0, 1)).starts_with("error: timeout"));
    events();
    timed_out.set_value();
    // Waits up to 5 s until the answers are readable, so the zero-timeout transaction really has
    // bytes ready.
    pollfd ready{transport_->stream.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);

    // A deadline that has passed before the first read still lets the ready bytes through.
    transport_->timeout = std::chrono::steady_clock::duration::zero();
    EXPECT_EQ(run(read_holding(0, 1)), "response: ReadHoldingRegisters { values: [100] }");
    // The three events are the tx line, the stale tid 1 frame, and the response.
    EXPECT_EQ(events().size(), 3u);
    // Nothing is buffered now, so a zero timeout ends at once with a timeout.
    EXPECT_TRUE(run(read_holding(0, 1)).starts_with("error: timeout"));
}

}  // namespace
}  // namespace quelmar::engine
