// Running connections: edits reaching live tasks, writes, stops while peers are busy, and
// interplay with an independent Modbus implementation (pymodbus).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "../../engine/tests/support/child_process.hpp"
#include "support/manager_fixture.hpp"

namespace quelmar::app::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Text the manager gives for Modbus exception code 2: the independent device's answer to poll 3
// pairs it with `Exception{2, ...}`, and the rejected coil write carries it after "device rejected
// write: ".
const std::string illegal_address_text =
    "ILLEGAL DATA ADDRESS \xE2\x80\x94 the requested address range does not exist on the device";

// Joins `QUELMAR_SOURCE_DIR` and a path relative to it, so the peer scripts are found wherever the
// tests run from.
std::string peer(const char* name) {
    return std::string(QUELMAR_SOURCE_DIR) + "/" + name;
}

// A plain Modbus TCP client for reading holding registers while the test controls the timing.
class RawClient {
  public:
    // Connects at once and blocks until the connection is made or fails; the fixture's slave must
    // already be listening on `port`.
    explicit RawClient(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    // Builds a Modbus TCP read-holding request (function 3, unit 1) and reads exactly a full
    // normal answer for `qty` registers. For `read_holding(0, 3)` the answer is 9 + 6 = 15 bytes,
    // and bytes 9..14 give three big-endian values.
    std::vector<std::uint16_t> read_holding(std::uint16_t start, std::uint16_t qty) {
        ++tid_;
        // The 7-byte header is the transaction id (high byte first), protocol id 0, a length of 6
        // and unit 1; the 6 counts the unit byte plus the 5-byte body: function, start and
        // quantity.
        const std::vector<std::uint8_t> request{static_cast<std::uint8_t>(tid_ >> 8),
                                                static_cast<std::uint8_t>(tid_),
                                                0,
                                                0,
                                                0,
                                                6,
                                                1,
                                                3,
                                                static_cast<std::uint8_t>(start >> 8),
                                                static_cast<std::uint8_t>(start),
                                                static_cast<std::uint8_t>(qty >> 8),
                                                static_cast<std::uint8_t>(qty)};
        asio::write(socket_, asio::buffer(request));
        // 9 header bytes are the 7-byte MBAP header, the function code and the byte count, so the
        // values start at index 9.
        std::vector<std::uint8_t> answer(9 + 2 * qty);
        // Blocks until every byte of `answer` has arrived.
        asio::read(socket_, asio::buffer(answer));
        std::vector<std::uint16_t> values;
        // `i + 1 < size` keeps each pair whole, so `values` ends up with exactly `qty` entries.
        for (std::size_t i = 9; i + 1 < answer.size(); i += 2) {
            values.push_back(static_cast<std::uint16_t>(answer[i] << 8 | answer[i + 1]));
        }
        return values;
    }

    void close() { socket_.close(); }

  private:
    asio::io_context io_;
    tcp::socket socket_;
    // Incremented before each request, so the first request carries transaction 1.
    std::uint16_t tid_ = 0;
};

class ManagerRunning : public ManagerTest {
  protected:
    // Binds port 0 so the system picks a free port; `EXPECT` rather than `ASSERT` lets the test go
    // on and report later failures too.
    std::uint64_t start_slave(MapDef map) {
        const auto id = manager->add(tcp_slave("127.0.0.1", 0, std::move(map)));
        EXPECT_TRUE(run(manager->start(id)).ok());
        return id;
    }
    // Dereferences `bound_addr` without a check, so only call it for a slave that is running.
    std::uint16_t port_of(std::uint64_t id) { return manager->bound_addr(id)->port(); }

    // A map with a single holding range of consecutive values starting at `start`.
    static MapDef holding(std::uint16_t start, std::vector<std::uint16_t> values) {
        MapDef map;
        map.holding.push_back({start, std::move(values)});
        return map;
    }
};

// A stopped slave's listener is gone, but a client already connected keeps being answered from
// the same live map; later edits reach only the stored definition.
TEST_F(ManagerRunning, ClientOutlivesTheStoppedSlave) {
    const auto slave = start_slave(holding(0, {1, 2, 3}));
    const auto port = port_of(slave);
    RawClient client(port);
    EXPECT_EQ(client.read_holding(0, 3), (std::vector<std::uint16_t>{1, 2, 3}));

    // An edit while running reaches the live table that the connected client reads.
    ASSERT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Holding, 1, {7})).ok());
    ASSERT_TRUE(run(manager->stop(slave)).ok());
    // After the stop, the already connected client still gets the value edited before it.
    EXPECT_EQ(client.read_holding(0, 3), (std::vector<std::uint16_t>{1, 7, 3}));
    ASSERT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Holding, 2, {8})).ok());
    // Address 2 still reads 3: the edit made after the stop went only to the stored definition.
    EXPECT_EQ(client.read_holding(0, 3), (std::vector<std::uint16_t>{1, 7, 3}));

    asio::io_context io;
    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // A set `ec` means the connect was refused because the listener closed with the stop.
    EXPECT_TRUE(ec) << "no new clients after the stop";

    // Stopped, the map reads as the edit log: the original range followed by each edit as its own
    // range, in the order made.
    MapDef stored = holding(0, {1, 2, 3});
    stored.holding.push_back({1, {7}});
    stored.holding.push_back({2, {8}});
    EXPECT_EQ(run(manager->slave_map(slave)).value(), stored);

    client.close();
    // Blocks until the manager reports the client's disconnect, so the client's end is seen before
    // the test finishes.
    events_until([](const UiEvent& e) {
        auto* s = std::get_if<UiEvent::ConnState>(&e);
        return s && s->state.ends_with("closed: peer disconnected");
    });
}

// While the slave runs its map reads as the merged live tables; stopped, as the edit log.
TEST_F(ManagerRunning, RunningSlaveEditsReachRemoteMastersOfTheirTableOnly) {
    MapDef map = holding(0, {5, 6});
    map.input.push_back({0, {50, 60}});
    const auto slave = start_slave(map);
    // Writing 61, 62 at input address 1 overwrites 60 and extends the range by one, giving 50 61
    // 62.
    ASSERT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Input, 1, {61, 62})).ok());
    // An empty edit changes no value; the live map below shows holding unchanged apart from the
    // remote write.
    ASSERT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Holding, 0, {})).ok());
    // A coil at address 4 does not create holding address 4 or 5, which is why the last read
    // fails.
    ASSERT_TRUE(run(manager->set_slave_bits(slave, BitTable::Coils, 4, {true})).ok());

    // Each argument after the port is one request to the peer, and the peer prints one line per
    // request: input 0..2, holding 0..1, write 77 to holding 1, holding 0..1 again, holding 5.
    quelmar::test::ChildProcess client(
        {"/usr/bin/python3", peer("appcore/tests/peers/pymodbus_client.py"),
         std::to_string(port_of(slave)), "ir:0:3", "hr:0:2", "wr:1:77", "hr:0:2", "hr:5:1"});
    EXPECT_EQ(client.first_line(), "connected");
    EXPECT_EQ(client.first_line(), "ir 50 61 62");
    EXPECT_EQ(client.first_line(), "hr 5 6");
    EXPECT_EQ(client.first_line(), "wr ok");
    EXPECT_EQ(client.first_line(), "hr 5 77");
    EXPECT_EQ(client.first_line(), "error") << "no range holds address 5";

    MapDef live;
    live.holding.push_back({0, {5, 77}});
    live.input.push_back({0, {50, 61, 62}});
    live.coils.push_back({4, {true}});
    // While running, the map is the merged live tables, including the remote master's write of 77.
    EXPECT_EQ(run(manager->slave_map(slave)).value(), live);
}

TEST_F(ManagerRunning, WritesReportTheirOutcomeBeforeTheCommandAnswers) {
    const auto slave = start_slave(holding(0, {0, 0}));
    const auto master = manager->add(tcp_master("127.0.0.1", port_of(slave)));
    ASSERT_TRUE(run(manager->start(master)).ok());

    EXPECT_TRUE(run(manager->write(master, write_op::Registers{0, {4, 5}})).ok());
    // The slave has no coils at all, so the device answers exception 2 and the command returns the
    // same text.
    EXPECT_EQ(run(manager->write(master, write_op::Coil{3, true})).error(),
              "device rejected write: " + illegal_address_text);
    // Both write results were queued before the answers came back.
    std::vector<UiEvent> results;
    // `events_for(0ms)` takes only what is already queued, so finding both results shows they came
    // before the command answers.
    for (auto& e : events_for(0ms)) {
        if (std::holds_alternative<UiEvent::WriteResult>(e)) results.push_back(e);
    }
    EXPECT_EQ(
        results,
        (std::vector<UiEvent>{
            UiEvent::WriteResult{master, true, "write accepted"},
            UiEvent::WriteResult{master, false, "device rejected write: " + illegal_address_text},
        }));
    MapDef live = holding(0, {4, 5});
    // The accepted write is visible in the slave's live holding table.
    EXPECT_EQ(run(manager->slave_map(slave)).value(), live);
}

TEST_F(ManagerRunning, NewPollsReachTheRunningActorAndTheStoredList) {
    const auto slave = start_slave(holding(0, {11, 12, 13}));
    const auto master = manager->add(tcp_master("127.0.0.1", port_of(slave)));
    ASSERT_TRUE(run(manager->start(master)).ok());
    const std::vector<PollDef> polls{read_poll(8, PollFunction::ReadHolding, 1, 2, 60'000)};
    ASSERT_TRUE(run(manager->set_polls(master, polls)).ok());
    // The stored list equals what was set, in the same order.
    EXPECT_EQ(manager->polls(master), polls);
    auto events =
        events_until([](const UiEvent& e) { return std::holds_alternative<UiEvent::Poll>(e); });
    // Start 1, count 2 of {11, 12, 13} gives {12, 13}; the last event is the poll outcome the wait
    // stopped on.
    EXPECT_EQ(events.back(), UiEvent(UiEvent::Poll{master, 8, PollOutcome::Registers{{12, 13}}}));
}

// A device that accepts the connection and never answers.
TEST_F(ManagerRunning, StoppingAMasterWaitsForItsTimedOutPoll) {
    asio::io_context io;
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto master =
        manager->add(tcp_master("127.0.0.1", silent.local_endpoint().port(),
                                {read_poll(1, PollFunction::ReadCoils, 0, 1, 60'000)}, 400));
    ASSERT_TRUE(run(manager->start(master)).ok());
    tcp::socket device(io);
    silent.accept(device);
    // A Traffic event means the request is on the wire, so the stop below runs while the poll is
    // pending.
    events_until([](const UiEvent& e) { return std::holds_alternative<UiEvent::Traffic>(e); });

    const auto stop_began = std::chrono::steady_clock::now();
    ASSERT_TRUE(run(manager->stop(master)).ok());
    // The stop returns only once the pending poll has timed out, so it takes at least 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - stop_began, 100ms) << "waited for the timeout";
    const std::string timeout_text =
        engine::TransportError(engine::TransportError::Timeout{}).text();
    // The timeout outcome comes before "stopped", and nothing else follows within 100 ms.
    EXPECT_EQ(events_for(100ms), (std::vector<UiEvent>{
                                     UiEvent::Poll{master, 1, PollOutcome::Error{timeout_text}},
                                     UiEvent::ConnState{master, "stopped"},
                                 }));
}

// An actor that cannot take commands (here: held on a UI-event queue that nobody empties) keeps
// neither a write nor a stop, nor the manager lock they hold, past the connection's timeout; the
// stop ends the run all the same.
TEST_F(ManagerRunning, CommandsGiveUpOnAnActorThatCannotAnswer) {
    asio::io_context io;
    tcp::acceptor refusing(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto master =
        manager->add(tcp_master("127.0.0.1", refusing.local_endpoint().port(),
                                {read_poll(1, PollFunction::ReadCoils, 0, 1, 0)}, 300));
    ASSERT_TRUE(run(manager->start(master)).ok());
    tcp::socket device(io);
    refusing.accept(device);
    // Closing the accepted socket makes each later poll fail without waiting for a timeout.
    device.close();
    // Every poll now fails at once, a millisecond apart: within about a second the queue's 1024
    // places are taken and the actor waits for room.
    std::this_thread::sleep_for(3s);

    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(run(manager->write(master, write_op::Coil{0, true})).error(),
              "no response from master actor");
    // The bound is two timeout waits plus 2 s of slack for scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2 * 300ms + 2s);
    asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(manager->stop(master)).ok());
    // The stop succeeds within one timeout plus slack even though the actor never takes the
    // command.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms + 2s);
    EXPECT_FALSE(manager->is_running(master));

    // The run ended with the stop: once the page takes its events again, it gets what was
    // queued before, then the outcome the actor was holding and "stopped", which the stop let
    // past the full queue, and nothing more ever comes for that master.
    const auto queued = events_for(500ms);
    // More than the capacity: the held poll outcome and "stopped" got in past the full queue.
    ASSERT_GT(queued.size(), UI_EVENT_QUEUE_CAPACITY);
    EXPECT_EQ(queued.back(), (UiEvent{UiEvent::ConnState{master, "stopped"}}));
    EXPECT_TRUE(std::holds_alternative<UiEvent::Poll>(queued[queued.size() - 2]));
    // Nothing more arrives for 1.5 s, so the run really ended.
    EXPECT_EQ(events_for(1500ms), std::vector<UiEvent>{});
}

TEST_F(ManagerRunning, MasterPollsAnIndependentDevice) {
    quelmar::test::ChildProcess device(
        {"/usr/bin/python3", peer("engine/tests/peers/pymodbus_device.py"), "tcp"});
    // The device prints the port it listens on as its first line.
    const auto port = device.first_line();
    ASSERT_TRUE(port.has_value());
    const auto master =
        manager->add(tcp_master("127.0.0.1", static_cast<std::uint16_t>(std::stoi(*port)),
                                {read_poll(1, PollFunction::ReadHolding, 3, 2, 60'000),
                                 read_poll(2, PollFunction::ReadCoils, 0, 4, 60'000),
                                 read_poll(3, PollFunction::ReadInput, 250, 1, 60'000)}));
    ASSERT_TRUE(run(manager->start(master)).ok());
    std::vector<UiEvent> polls;
    // Collects only Poll events until poll 3 reports; polls 1, 2 and 3 arrive in that order.
    for (auto& e : events_until([](const UiEvent& e) {
             auto* p = std::get_if<UiEvent::Poll>(&e);
             return p && p->poll_id == 3;
         })) {
        if (std::holds_alternative<UiEvent::Poll>(e)) polls.push_back(e);
    }
    EXPECT_EQ(polls, (std::vector<UiEvent>{
                         UiEvent::Poll{master, 1, PollOutcome::Registers{{1003, 1004}}},
                         UiEvent::Poll{master, 2, PollOutcome::Bits{{true, false, false, true}}},
                         UiEvent::Poll{master, 3, PollOutcome::Exception{2, illegal_address_text}},
                     }));
    // A write to the independent device must also succeed before the master is stopped.
    EXPECT_TRUE(run(manager->write(master, write_op::Register{3, 9})).ok());
    ASSERT_TRUE(run(manager->stop(master)).ok());
}

}  // namespace
}  // namespace quelmar::app::test
