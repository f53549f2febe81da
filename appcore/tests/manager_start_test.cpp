// Starting and stopping each kind of connection over real sockets and a pseudo-terminal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <tuple>

#include "../../engine/tests/support/pty_pair.hpp"
#include "support/manager_fixture.hpp"

namespace quelmar::app::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using ManagerStart = ManagerTest;

// A port on the loopback interface that nothing listens on.
std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

TEST_F(ManagerStart, SlaveListensOnThePortTheSystemChose) {
    const auto id = manager->add(tcp_slave("127.0.0.1", 0));
    ASSERT_TRUE(run(manager->start(id)).ok());
    const auto bound = manager->bound_addr(id);
    ASSERT_TRUE(bound.has_value());
    EXPECT_NE(bound->port(), 0);
    EXPECT_EQ(bound->address().to_string(), "127.0.0.1");
    EXPECT_TRUE(manager->is_running(id));
    EXPECT_EQ(manager->list()[0].detail, "127.0.0.1:0") << "the stored address, not the bound one";
    EXPECT_EQ(events_until(is_state(id, "listening on 127.0.0.1:" + std::to_string(bound->port())))
                  .size(),
              1u);

    EXPECT_EQ(run(manager->start(id)).error(), "connection 1 is already running");
    EXPECT_EQ(manager->bound_addr(id), bound) << "the running tasks are untouched";

    ASSERT_TRUE(run(manager->stop(id)).ok());
    EXPECT_EQ(events_until(is_state(id, "stopped")).size(), 1u);
    EXPECT_FALSE(manager->is_running(id));
    asio::io_context io;
    tcp::socket client(io);
    boost::system::error_code ec;
    client.connect(*bound, ec);
    EXPECT_TRUE(ec) << "the listener is closed";
}

TEST_F(ManagerStart, RefusedStartsLeaveTheEntryStoppedAndSendNothing) {
    asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto taken_port = taken.local_endpoint().port();
    const auto refused_port = closed_port();
    struct Case {
        ConnectionDef def;
        std::string error;
    };
    const std::vector<Case> cases{
        {tcp_slave("localhost", 502), "invalid bind address localhost:502"},
        {tcp_slave("::1", 502), "invalid bind address ::1:502"},
        {tcp_slave("127.0.0.1", taken_port),
         "could not bind 127.0.0.1:" + std::to_string(taken_port) +
             ": Address already in use (os error 98)"},
        {tcp_master("::1", 502), "invalid address ::1:502"},
        {tcp_master("localhost", 502), "invalid address localhost:502"},
        {tcp_master("127.0.0.1", refused_port),
         "could not connect to 127.0.0.1:" + std::to_string(refused_port) +
             ": Connection refused (os error 111)"},
        {RtuMaster{"rtu", "/dev/quelmar-no-such-port", 9600, 8, Parity::None, 1, 1, 1000, {}},
         "could not open /dev/quelmar-no-such-port: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const auto id = manager->add(c.def);
        auto started = run(manager->start(id));
        ASSERT_FALSE(started.ok()) << c.error;
        EXPECT_EQ(started.error(), c.error);
        EXPECT_FALSE(manager->is_running(id));
        EXPECT_EQ(manager->get(id).value()->def, c.def);
    }
    EXPECT_TRUE(events_for(100ms).empty());

    // Once the port is free the same slave starts.
    taken.close();
    ASSERT_TRUE(run(manager->start(3)).ok());
}

// A slave whose stored map runs past the last address cannot be built: the start is refused and
// the slave stays stopped.
// A listener whose backlog is full drops further connection attempts unanswered, as an address
// where no host answers does: the attempt ends with the connection's timeout, but no sooner
// than 3 s and no later than 5 s.
TEST_F(ManagerStart, ConnectingGivesUpAfterTheTimeout) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(filler);
    }
    const std::uint16_t port = ntohs(addr.sin_port);
    // A short timeout still gives the system's first SYN retry (after 1 s) its chance; a huge one
    // keeps the manager lock no longer than 5 s.
    for (auto [timeout_ms, at_least, below] :
         {std::tuple{std::uint64_t{300}, 3s, 3s + 2s},
          std::tuple{std::uint64_t{1'000'000'000'000}, 5s, 5s + 2s}}) {
        const auto id = manager->add(tcp_master("127.0.0.1", port, {}, timeout_ms));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(run(manager->start(id)).error(),
                  "could not connect to 127.0.0.1:" + std::to_string(port) +
                      ": Connection timed out (os error 110)");
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(took, at_least);
        EXPECT_LT(took, below);
        EXPECT_FALSE(manager->is_running(id));
    }
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(ManagerStart, SlaveWhoseStoredMapCannotBeBuiltStaysStopped) {
    MapDef map;
    map.coils.push_back({65530, std::vector<bool>(7)});
    const auto id = manager->add(tcp_slave("127.0.0.1", 0, map));
    EXPECT_EQ(run(manager->start(id)).error(),
              "map of connection 1 cannot be built: 7 values at address 65530 would run past the "
              "last address 65535");
    EXPECT_FALSE(manager->is_running(id));
    EXPECT_TRUE(events_for(50ms).empty());
}

TEST_F(ManagerStart, MasterReportsItsConnectionAndPollsFromTransactionOne) {
    MapDef map;
    map.holding.push_back({0, {10, 20, 30}});
    const auto slave = manager->add(tcp_slave("127.0.0.1", 0, map));
    ASSERT_TRUE(run(manager->start(slave)).ok());
    const auto port = manager->bound_addr(slave)->port();
    const auto master = manager->add(
        tcp_master("127.0.0.1", port, {read_poll(4, PollFunction::ReadHolding, 0, 3, 60'000)}));
    ASSERT_TRUE(run(manager->start(master)).ok());
    EXPECT_TRUE(manager->is_running(master));
    EXPECT_EQ(manager->bound_addr(master), std::nullopt);

    // The poll's outcome goes straight to the page and may overtake the state text and the
    // traffic lines, which pass through the converter: wait for both kinds, then check the order
    // of the master's lines on their own.
    auto own = [&](const UiEvent& e) {
        return std::visit([&](const auto& v) { return v.conn == master; }, e);
    };
    std::vector<UiEvent> lines;
    std::optional<UiEvent> outcome;
    events_until([&](const UiEvent& e) {
        if (!own(e)) return false;
        if (std::holds_alternative<UiEvent::Poll>(e)) {
            outcome = e;
        } else {
            lines.push_back(e);
        }
        return outcome && lines.size() >= 2;
    });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], UiEvent(UiEvent::ConnState{
                            master, "connected to 127.0.0.1:" + std::to_string(port)}));
    EXPECT_EQ(lines[1], UiEvent(UiEvent::Traffic{
                            master, "tx", "00 01 00 00 00 06 01 03 00 00 00 03", "request"}));
    EXPECT_EQ(outcome, UiEvent(UiEvent::Poll{master, 4, PollOutcome::Registers{{10, 20, 30}}}));

    ASSERT_TRUE(run(manager->remove(master)).ok());
    EXPECT_FALSE(events_until(is_state(master, "stopped")).empty());
    EXPECT_EQ(manager->list().size(), 1u);
}

// Settings a line cannot take fall back to 8 data bits and one stop bit; an RTU start reports no
// state text, so the first thing seen is the first request on the line.
TEST_F(ManagerStart, RtuMasterOpensItsPortWithFallbackSettings) {
    quelmar::test::PtyPair line;
    const auto id = manager->add(RtuMaster{"rtu",
                                           line.path(),
                                           19200,
                                           9,
                                           Parity::Even,
                                           3,
                                           1,
                                           200,
                                           {read_poll(1, PollFunction::ReadCoils, 0, 1, 60'000)}});
    ASSERT_TRUE(run(manager->start(id)).ok());
    EXPECT_EQ(line.read(8),
              (std::vector<std::uint8_t>{0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFD, 0xCA}));
    auto events =
        events_until([](const UiEvent& e) { return std::holds_alternative<UiEvent::Poll>(e); });
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<UiEvent::Traffic>(events[0]));
    EXPECT_EQ(run(manager->start(id)).error(), "connection 1 is already running");
    ASSERT_TRUE(run(manager->stop(id)).ok());
    EXPECT_FALSE(events_until(is_state(id, "stopped")).empty());
}

}  // namespace
}  // namespace quelmar::app::test
