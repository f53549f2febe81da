/*
 * Drives a running Modbus TCP slave through raw sockets and checks both its byte-exact answers and
 * the text records it logs. Each test builds a Runtime and a RunningSlave over the small map from
 * sample_def, sometimes with a unit filter or a bind address, and talks to it through RawClient
 * connections. Records are read from slave.log(), usually after wait_for on a closing or response
 * record, so that the expected sequence is complete. Later tests add threads and a coroutine on
 * the runtime to check record order and that no answer mixes concurrent writes and edits.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "quelmar/engine/slave.hpp"
#include "quelmar/modbus/errors.hpp"
#include "quelmar/modbus/exception_code.hpp"
#include "quelmar/modbus/frame.hpp"
#include "support/finish_within.hpp"
#include "support/running_slave.hpp"

namespace quelmar::engine {
namespace {

using namespace std::chrono_literals;
using modbus::ExceptionCode;
using test::bytes;
using test::RawClient;
using test::RunningSlave;

// Holding 0..9 holding 100..109, coils 0..15 all off, discrete 0..7, input 0..3.
MapDef sample_def() {
    // The input registers have distinct high and low bytes, so any swap of byte order shows in the
    // answer bytes.
    MapDef def;
    def.holding = {{0, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}}};
    def.coils = {{0, std::vector<bool>(16, false)}};
    def.discrete = {{0, {true, true, false, false, true, false, true, false}}};
    def.input = {{0, {0x1234, 0x5678, 0x9ABC, 0xDEF0}}};
    return def;
}

std::string text(ExceptionCode code) {
    return std::string(code.text());
}

// The slave names each client by its address and port as seen from the slave's side, which here is
// the client's own local port on loopback.
std::string peer(const RawClient& client) {
    return fmt::format("127.0.0.1:{}", client.local_port());
}

// Every request is an MBAP frame: two bytes of transaction id, protocol id 0, a length that counts
// the unit byte and the PDU, then the unit and the PDU.
TEST(TcpSlave, AnswersEveryFunctionByteForByte) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    RawClient client(slave.port());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> answer;
    };
    // The cases share one connection and one map, so their order matters. Coil 1 and coils 8 and
    // 10 (value 5 over 3 coils) are set before coils 0..10 are read, which gives 0x02 and 0x05.
    // Discrete 0..7, read as 1,1,0,0,1,0,1,0, pack low bit first into 1+2+16+64 = 0x53. Register 3
    // is set to 0xBEEF before unit 0 reads it. An unsupported function, and a code that already
    // has its high bit set, both get exception 1.
    const Case cases[] = {
        {"read holding", bytes({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}),
         bytes({0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 100, 0, 101})},
        {"read holding past the range", bytes({0, 2, 0, 0, 0, 6, 1, 3, 0, 9, 0, 2}),
         bytes({0, 2, 0, 0, 0, 3, 1, 0x83, 2})},
        {"126 registers", bytes({0, 3, 0, 0, 0, 6, 1, 3, 0, 0, 0, 126}),
         bytes({0, 3, 0, 0, 0, 3, 1, 0x83, 3})},
        {"2 registers at 65535", bytes({0, 4, 0, 0, 0, 6, 1, 3, 0xFF, 0xFF, 0, 2}),
         bytes({0, 4, 0, 0, 0, 3, 1, 0x83, 2})},
        {"read input", bytes({0xAB, 0xCD, 0, 0, 0, 6, 7, 4, 0, 1, 0, 2}),
         bytes({0xAB, 0xCD, 0, 0, 0, 7, 7, 4, 4, 0x56, 0x78, 0x9A, 0xBC})},
        {"read discrete", bytes({0, 5, 0, 0, 0, 6, 1, 2, 0, 0, 0, 8}),
         bytes({0, 5, 0, 0, 0, 4, 1, 2, 1, 0x53})},
        {"write a coil nowhere", bytes({0, 6, 0, 0, 0, 6, 1, 5, 0, 16, 0xFF, 0}),
         bytes({0, 6, 0, 0, 0, 3, 1, 0x85, 2})},
        {"write a coil", bytes({0, 7, 0, 0, 0, 6, 1, 5, 0, 1, 0xFF, 0}),
         bytes({0, 7, 0, 0, 0, 6, 1, 5, 0, 1, 0xFF, 0})},
        {"write coils", bytes({0, 8, 0, 0, 0, 8, 1, 0x0F, 0, 8, 0, 3, 1, 5}),
         bytes({0, 8, 0, 0, 0, 6, 1, 0x0F, 0, 8, 0, 3})},
        {"read coils", bytes({0, 9, 0, 0, 0, 6, 1, 1, 0, 0, 0, 11}),
         bytes({0, 9, 0, 0, 0, 5, 1, 1, 2, 0x02, 0x05})},
        {"write a register", bytes({0, 10, 0, 0, 0, 6, 1, 6, 0, 3, 0xBE, 0xEF}),
         bytes({0, 10, 0, 0, 0, 6, 1, 6, 0, 3, 0xBE, 0xEF})},
        {"write registers", bytes({0, 11, 0, 0, 0, 11, 1, 0x10, 0, 8, 0, 2, 4, 0, 1, 0, 2}),
         bytes({0, 11, 0, 0, 0, 6, 1, 0x10, 0, 8, 0, 2})},
        {"unit 0 without a filter", bytes({0, 12, 0, 0, 0, 6, 0, 3, 0, 3, 0, 1}),
         bytes({0, 12, 0, 0, 0, 5, 0, 3, 2, 0xBE, 0xEF})},
        {"function 43", bytes({0, 13, 0, 0, 0, 3, 1, 0x2B, 0x0E}),
         bytes({0, 13, 0, 0, 0, 3, 1, 0xAB, 1})},
        {"function 0x85", bytes({0, 14, 0, 0, 0, 2, 1, 0x85}),
         bytes({0, 14, 0, 0, 0, 3, 1, 0x85, 1})},
    };
    // Each answer is read at its exact length, so a stray extra byte would land at the front of
    // the next case's answer and fail it.
    for (const auto& c : cases) {
        client.send(c.request);
        EXPECT_EQ(client.receive(c.answer.size()), c.answer) << c.name;
    }
    // Holding 3 now holds 0xBEEF, and holding 8 and 9 hold 1 and 2. The refused write at coil 16
    // leaves the coil table as a single block.
    auto live = slave.snapshot();
    EXPECT_EQ(live.read_reg_range(RegisterTable::Holding, 0, 10),
              (std::vector<std::uint16_t>{100, 101, 102, 0xBEEF, 104, 105, 106, 107, 1, 2}));
    EXPECT_EQ(live.coils().size(), 1u) << "no write creates addresses";
}

TEST(TcpSlave, ReportsEachFrameAndTheClientsLife) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    std::string who;
    {
        // The client lives in this block, so leaving the block closes the connection, which the
        // slave records as a peer disconnect.
        RawClient client(slave.port());
        who = peer(client);
        client.send(bytes({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}));
        client.receive(13);
        client.send(bytes({0, 2, 0, 0, 0, 6, 1, 3, 0, 9, 0, 2}));
        client.receive(9);
        client.send(bytes({0, 3, 0, 0, 0, 3, 1, 0x2B, 0x0E}));
        client.receive(9);
        // A PDU that does not decode is dropped, the connection stays.
        client.send(bytes({0, 4, 0, 0, 0, 6, 1, 5, 0, 1, 0x12, 0x34}));
        // This read is sent right after the bad frame, with no wait, so its answer is the only
        // proof that the connection outlived the dropped frame.
        client.send(bytes({0, 5, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
        EXPECT_EQ(client.receive(11), bytes({0, 5, 0, 0, 0, 5, 1, 3, 2, 0, 100}));
    }
    // Waiting for the closing record, the last one this client causes, ensures the list is
    // complete before it is compared.
    const auto closed = fmt::format("state: client {} closed: peer disconnected", who);
    ASSERT_TRUE(slave.log().wait_for(closed));
    const auto malformed = modbus::PduError(modbus::PduError::InvalidCoilValue{0x1234}).text();
    // The malformed record shows only the PDU bytes, while the others show the whole frame. The
    // record for the unsupported function names the function instead of giving the exception's
    // text.
    EXPECT_EQ(slave.log().lines(),
              (std::vector<std::string>{
                  "state: client connected: " + who,
                  "rx request: 00 01 00 00 00 06 01 03 00 00 00 02",
                  "tx response: 00 01 00 00 00 07 01 03 04 00 64 00 65",
                  "rx request: 00 02 00 00 00 06 01 03 00 09 00 02",
                  "tx exception: " + text(ExceptionCode::IllegalDataAddress{}) +
                      ": 00 02 00 00 00 03 01 83 02",
                  "rx request: 00 03 00 00 00 03 01 2b 0e",
                  "tx exception 01: unsupported function 0x2B: 00 03 00 00 00 03 01 ab 01",
                  "rx request: 00 04 00 00 00 06 01 05 00 01 12 34",
                  "rx malformed request dropped: " + malformed + ": 05 00 01 12 34",
                  "rx request: 00 05 00 00 00 06 01 03 00 00 00 01",
                  "tx response: 00 05 00 00 00 05 01 03 02 00 64",
                  closed,
              }));
}

TEST(TcpSlave, FramesSplitOrJoinedInReadsAreAnsweredInOrder) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    RawClient client(slave.port());
    // Two requests in one write, then one request split after 5 bytes.
    auto two = bytes({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1, 0, 2, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1});
    // Both 12-byte requests arrive in one write and must be answered in order, 11 bytes each.
    client.send(two);
    EXPECT_EQ(client.receive(22), bytes({0, 1, 0, 0, 0, 5, 1, 3, 2, 0,    100,  //
                                         0, 2, 0, 0, 0, 5, 1, 4, 2, 0x12, 0x34}));
    // Five bytes end inside the length field, so the slave cannot yet know the frame's size.
    client.send(bytes({0, 3, 0, 0, 0}));
    EXPECT_TRUE(client.receive(1, 100ms).empty()) << "half a frame is not answered";
    // The seven bytes that follow finish the length field and carry the unit and a five-byte PDU,
    // a read of holding 1, which is answered with 101.
    client.send(bytes({6, 1, 3, 0, 1, 0, 1}));
    EXPECT_EQ(client.receive(11), bytes({0, 3, 0, 0, 0, 5, 1, 3, 2, 0, 101}));
}

TEST(TcpSlave, UnitFilterIgnoresOtherUnits) {
    Runtime rt;
    // With a filter for unit 1, unit 0 is ignored like any other unit rather than taken as
    // addressed to all units.
    RunningSlave slave(rt, sample_def(), 1);
    RawClient client(slave.port());
    client.send(bytes({0, 1, 0, 0, 0, 6, 2, 3, 0, 0, 0, 1}));
    client.send(bytes({0, 2, 0, 0, 0, 6, 0, 3, 0, 0, 0, 1}));
    client.send(bytes({0, 3, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
    // Only the third is answered: nothing came before its answer.
    EXPECT_EQ(client.receive(11), bytes({0, 3, 0, 0, 0, 5, 1, 3, 2, 0, 100}));
    ASSERT_TRUE(slave.log().wait_for("tx response: 00 03 00 00 00 05 01 03 02 00 64"));
    // The records from the first request on begin with both ignored requests, each recorded first
    // as received and then as ignored.
    auto lines = slave.log().from("rx request: 00 01");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{
                  "rx request: 00 01 00 00 00 06 02 03 00 00 00 01",
                  "rx ignored: unit 2 (serving only unit 1): 00 01 00 00 00 06 02 03 00 00 00 01",
                  "rx request: 00 02 00 00 00 06 00 03 00 00 00 01",
                  "rx ignored: unit 0 (serving only unit 1): 00 02 00 00 00 06 00 03 00 00 00 01",
              }));
}

TEST(TcpSlave, InvalidHeadersCloseTheClientWithoutAnAnswer) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sent;
        modbus::FrameError error;
    };
    // The last case has 'T' and a space at bytes 2 and 3, which read as protocol id 0x5420.
    const Case cases[] = {
        {"protocol id 5", bytes({0, 1, 0, 5, 0, 6, 1, 3, 0, 0, 0, 1}),
         modbus::FrameError::BadProtocolId{5}},
        {"length 0", bytes({0, 1, 0, 0, 0, 0, 1}), modbus::FrameError::BadLength{0}},
        {"length above a frame's", bytes({0, 1, 0, 0, 0xFF, 0xFF, 1}),
         modbus::FrameError::BadLength{0xFFFF}},
        {"text instead of a frame", bytes({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}),
         modbus::FrameError::BadProtocolId{0x5420}},
    };
    for (const auto& c : cases) {
        // Each case needs its own connection, because the slave closes the connection after a
        // framing error.
        RawClient client(slave.port());
        const auto who = peer(client);
        client.send(c.sent);
        EXPECT_TRUE(client.closed_by_peer()) << c.name;
        const auto state = "framing error, closing: " + c.error.text();
        const auto closed = fmt::format("state: client {} closed: {}", who, state);
        ASSERT_TRUE(slave.log().wait_for(closed, 2s))
            << c.name << "\n"
            << fmt::format("{}", fmt::join(slave.log().lines(), "\n"));
        // From this client's connect record on there are exactly three records. With no rx record,
        // the frame was refused at its header, before any request was recorded.
        EXPECT_EQ(slave.log().from("state: client connected: " + who),
                  (std::vector<std::string>{"state: client connected: " + who, "state: " + state,
                                            closed}))
            << c.name << ": no request record, no answer";
    }
}

TEST(TcpSlave, ClientsOutliveTheStoppedListener) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    RawClient client(slave.port());
    client.send(bytes({0, 1, 0, 0, 0, 6, 1, 6, 0, 0, 0, 7}));
    ASSERT_EQ(client.receive(12).size(), 12u);
    // Stopping closes only the listener: a new connect fails, while the client already connected
    // keeps being served.
    slave.stop();
    EXPECT_TRUE(slave.log().wait_for("state: stopped"));
    EXPECT_THROW(RawClient late(slave.port()), std::runtime_error);
    // Still served from the same live map.
    client.send(bytes({0, 2, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
    EXPECT_EQ(client.receive(11), bytes({0, 2, 0, 0, 0, 5, 1, 3, 2, 0, 7}));
    // The 7 written before the stop is in the shared map that both the answer and this read come
    // from.
    EXPECT_EQ(slave.map()->map.read_reg_range(RegisterTable::Holding, 0, 1),
              std::vector<std::uint16_t>{7});
}

TEST(TcpSlave, HostileClientsNeitherStopNorStallTheOthers) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    // Half a frame held open, and a crowd of connections opened and dropped, some mid-frame.
    RawClient half(slave.port());
    // Seven bytes of a 12-byte frame, held open for the whole test.
    half.send(bytes({0, 1, 0, 0, 0, 6, 1}));
    for (int i = 0; i < 300; ++i) {
        RawClient brief(slave.port());
        if (i % 2) brief.send(bytes({0, 1, 0, 0}));
    }
    // A client that sends requests but never reads the answers: once its socket buffers are
    // full the slave must stop taking its requests instead of queueing answers without bound.
    RawClient deaf(slave.port());
    std::vector<std::uint8_t> burst;
    // Each burst is 1000 copies of a 12-byte read of ten registers, 12000 bytes, and each read
    // asks for a 29-byte answer.
    for (int i = 0; i < 1000; ++i) {
        auto one = bytes({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10});
        burst.insert(burst.end(), one.begin(), one.end());
    }
    const std::size_t limit = 256u << 20;
    // The test passes only if send_until_blocked stops short of 256 << 20 bytes (256 MiB) within
    // its 500 ms wait.
    EXPECT_LT(deaf.send_until_blocked(burst, limit, 500ms), limit);

    // The crowd's records may have filled the event queue, where further records are dropped by
    // design: let it drain so that the good client's own records find room.
    const auto give_up = std::chrono::steady_clock::now() + test::kHangBound;
    // Polls the record count every 200 ms and stops at the first pause with no new record;
    // kHangBound caps the whole wait.
    for (auto seen = slave.log().lines().size();;) {
        std::this_thread::sleep_for(200ms);
        const auto now = slave.log().lines().size();
        if (now == seen) break;
        ASSERT_TRUE(std::chrono::steady_clock::now() < give_up)
            << "the slave's records never stopped coming";
        seen = now;
    }

    RawClient good(slave.port());
    good.send(bytes({0, 9, 0, 0, 0, 6, 1, 4, 0, 3, 0, 1}));
    // Input register 3 is 0xDEF0, so the good client gets a full answer after everything the
    // others did.
    EXPECT_EQ(good.receive(11), bytes({0, 9, 0, 0, 0, 5, 1, 4, 2, 0xDE, 0xF0}));
    EXPECT_TRUE(slave.log().wait_for(
        fmt::format("state: client connected: 127.0.0.1:{}", good.local_port())));
}

// A read or write of holding registers 0 to 9 with a given transaction and unit id.
std::vector<std::uint8_t> read_ten(int tid, int unit) {
    // The transaction id is split high byte first; for example, tid 300 gives 0x01, 0x2C.
    return bytes({tid >> 8, tid & 0xFF, 0, 0, 0, 6, unit, 3, 0, 0, 0, 10});
}
std::vector<std::uint8_t> write_ten(int tid, int unit, std::uint16_t value) {
    // Length 27 counts the unit, the function, the address (2), the quantity (2), the byte count
    // and 20 data bytes; the byte count of 20 covers ten two-byte registers.
    std::vector<std::uint8_t> frame =
        bytes({tid >> 8, tid & 0xFF, 0, 0, 0, 27, unit, 0x10, 0, 0, 0, 10, 20});
    for (int i = 0; i < 10; ++i) {
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
        frame.push_back(static_cast<std::uint8_t>(value));
    }
    return frame;
}

// Clients are spread over several threads; each one's records still come in its own order.
TEST(TcpSlave, EachClientsRecordsKeepTheirOrderWhileClientsRunTogether) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    constexpr int kClients = 8;
    constexpr int kRequests = 40;
    std::vector<std::string> peers(kClients);
    std::vector<std::thread> masters;
    // Each client uses its own unit id, c + 1, so its frames can be told apart by unit in the
    // shared records.
    for (int c = 0; c < kClients; ++c) {
        masters.emplace_back([&, c] {
            RawClient client(slave.port());
            peers[c] = peer(client);
            for (int tid = 1; tid <= kRequests; ++tid) {
                client.send(read_ten(tid, c + 1));
                // A read of ten registers is answered with 29 bytes: a 6-byte header, then the
                // unit, the function, byte count 20 and 20 data bytes.
                EXPECT_EQ(client.receive(29).size(), 29u);
            }
        });
    }
    // Once all threads end, each client's closing record is awaited so that the lines taken below
    // are complete.
    for (auto& m : masters) m.join();
    for (const auto& who : peers) {
        ASSERT_TRUE(
            slave.log().wait_for(fmt::format("state: client {} closed: peer disconnected", who)));
    }

    const auto lines = slave.log().lines();
    for (int c = 0; c < kClients; ++c) {
        // This client's lines: its state texts, and the frames carrying its unit id.
        const auto unit = fmt::format(" 00 00 00 {:02x} {:02x} ", 6, c + 1);
        const auto answer_unit = fmt::format(" 00 00 00 {:02x} {:02x} ", 23, c + 1);
        std::vector<std::string> own;
        for (const auto& line : lines) {
            if (line.find(peers[c]) != std::string::npos || line.find(unit) != std::string::npos ||
                line.find(answer_unit) != std::string::npos) {
                own.push_back(line);
            }
        }
        std::vector<std::string> want{"state: client connected: " + peers[c]};
        for (int tid = 1; tid <= kRequests; ++tid) {
            want.push_back("rx request: " + test::hex(read_ten(tid, c + 1)));
            // Only the start of each answer is pinned, with byte count 0x14 (20) and the first
            // register, 100 (0x64); the record is compared as a prefix below.
            want.push_back(fmt::format("tx response: {:02x} {:02x} 00 00 00 17 {:02x} 03 14 00 64",
                                       tid >> 8, tid & 0xFF, c + 1));
        }
        want.push_back(fmt::format("state: client {} closed: peer disconnected", peers[c]));
        // Equal counts and an equal order mean that none of this client's records was lost or
        // moved, even with the others interleaved.
        ASSERT_EQ(own.size(), want.size()) << "client " << c;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(own[i].substr(0, want[i].size()), want[i]) << "client " << c << " line " << i;
        }
    }
}

// Writers, readers and edits of the map meet on several threads; no read sees half a write.
TEST(TcpSlave, RequestsStayWholeAgainstOtherClientsAndEdits) {
    Runtime rt;
    RunningSlave slave(rt, sample_def());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Edits as the slave-map commands make them: under the write lock, from the runtime, one
    // after another.
    auto edits = boost::asio::co_spawn(
        rt.executor(),
        [](SharedRegisterMap map, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
            // Each round writes all ten holding registers with one value, 50000 + round % 100,
            // under the write lock, then posts to the runtime, so client requests can run between
            // rounds.
            for (std::uint16_t round = 0; !done; ++round) {
                {
                    auto guard = co_await map->lock.write();
                    EXPECT_TRUE(map->map.merge_reg_range(
                        RegisterTable::Holding, 0,
                        std::vector<std::uint16_t>(10, 50000 + round % 100)));
                }
                co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                           boost::asio::use_awaitable);
            }
        }(slave.map(), done),
        boost::asio::use_future);
    std::vector<std::thread> masters;
    for (int c = 0; c < 8; ++c) {
        masters.emplace_back([&, c] {
            RawClient client(slave.port());
            for (int tid = 1; tid <= 300; ++tid) {
                if (c % 2) {
                    // Odd clients write ten equal values, c * 1000 + tid, at most 7300, which
                    // never equals any of the editor's values of 50000 and up.
                    client.send(write_ten(tid, 1, static_cast<std::uint16_t>(c * 1000 + tid)));
                    EXPECT_EQ(client.receive(12).size(), 12u);
                    continue;
                }
                client.send(read_ten(tid, 1));
                const auto answer = client.receive(29);
                ASSERT_EQ(answer.size(), 29u);
                // Bytes 9 and 10 hold the first register; each of the nine registers after it must
                // equal it, or the answer mixed two writes.
                for (std::size_t i = 11; i < 29; i += 2) {
                    if (answer[i] != answer[9] || answer[i + 1] != answer[10]) ++torn;
                }
            }
        });
    }
    for (auto& m : masters) m.join();
    // done is set only after the clients end, so the edits run throughout; the editor then leaves
    // its loop and the future becomes ready.
    done = true;
    EXPECT_EQ(edits.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(torn, 0);
}

TEST(SocketAddressText, IsTheUsualFormOfEachFamily) {
    namespace ip = boost::asio::ip;
    auto scoped = ip::make_address_v6("fe80::1");
    scoped.scope_id(1);
    struct Case {
        ip::tcp::endpoint endpoint;
        std::string want;
    };
    const Case cases[] = {
        {{ip::make_address("192.168.1.20"), 502}, "192.168.1.20:502"},
        {{ip::make_address("::1"), 1502}, "[::1]:1502"},
        {{ip::make_address("2001:db8::5"), 0}, "[2001:db8::5]:0"},
        {{scoped, 502}, "[fe80::1%lo]:502"},
    };
    // IPv4 prints as address:port, and IPv6 is put in brackets so its colons stay apart from the
    // port; scope id 1 is expected to print as lo.
    for (const auto& c : cases) EXPECT_EQ(socket_address_text(c.endpoint), c.want);
}

TEST(TcpSlave, ServesIpv6PeersAndNamesThemInBrackets) {
    Runtime rt;
    std::optional<RunningSlave> slave;
    // The slave has no unit filter and binds to ::1; where the host has no IPv6 loopback that
    // throws, and the test is skipped rather than failed.
    try {
        slave.emplace(rt, sample_def(), std::nullopt, "::1");
    } catch (const boost::system::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    RawClient client(slave->port(), "::1");
    client.send(bytes({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
    EXPECT_EQ(client.receive(11), bytes({0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 100}));
    EXPECT_TRUE(slave->log().wait_for(
        fmt::format("state: client connected: [::1]:{}", client.local_port())));
}

}  // namespace
}  // namespace quelmar::engine
