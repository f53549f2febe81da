/*
 * Starts a stopped connection and returns the RunState the manager keeps for it, stored in the
 * entry only when the start succeeded. start copies the definition and dispatches on its kind. A
 * slave binds a listener at once and spawns it with a shared register map and a shutdown signal. A
 * TCP master makes one connect attempt, bounded in time; an RTU master opens its serial port. Both
 * masters then go through run_master, which spawns the actor with a command queue and a stop
 * signal whose sending ends stay in the RunState.
 */
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quelmar/app/actor.hpp"
#include "quelmar/app/manager.hpp"
#include "quelmar/app/socket_addr.hpp"
#include "quelmar/engine/os_error.hpp"
#include "quelmar/engine/serial_port.hpp"
#include "quelmar/engine/slave.hpp"
#include "quelmar/engine/sync/deadline.hpp"

#include "command_bounds.hpp"

namespace quelmar::app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Maps the definition's parity onto the engine's; None, and any value the switch does not list,
// give SerialParity::None.
engine::SerialParity serial_parity(Parity parity) {
    switch (parity) {
        case Parity::Even:
            return engine::SerialParity::Even;
        case Parity::Odd:
            return engine::SerialParity::Odd;
        case Parity::None:
            break;
    }
    return engine::SerialParity::None;
}

}  // namespace

// An unknown id is not running, so it passes the first check and is then refused by get; a failed
// start leaves the entry Stopped, as it was.
asio::awaitable<Outcome<void>> ConnectionManager::start(std::uint64_t id) {
    if (is_running(id)) co_return modbus::Err(fmt::format("connection {} is already running", id));
    auto entry = get(id);
    if (!entry) co_return modbus::Err(std::move(entry).error());
    // The tasks get their own copy; later edits reach them only through the operations made
    // for it.
    const ConnectionDef def = (*entry)->def;
    Outcome<RunState> started = co_await start_kind(id, def);
    if (!started) co_return modbus::Err(std::move(started).error());
    connections_.at(id).run = std::move(*started);
    co_return Outcome<void>();
}

asio::awaitable<Outcome<RunState>> ConnectionManager::start_kind(std::uint64_t id,
                                                                 const ConnectionDef& def) {
    // Anything that is neither a slave nor a TCP master is read as RtuMaster.
    if (auto* slave = std::get_if<TcpSlave>(&def)) co_return start_slave(id, *slave);
    if (auto* master = std::get_if<TcpMaster>(&def))
        co_return co_await start_tcp_master(id, *master);
    co_return start_rtu_master(id, std::get<RtuMaster>(def));
}

Outcome<RunState> ConnectionManager::start_slave(std::uint64_t id, const TcpSlave& def) {
    auto addr = parse_socket_addr(fmt::format("{}:{}", def.bind_host, def.bind_port));
    if (!addr) {
        return modbus::Err(fmt::format("invalid bind address {}:{}", def.bind_host, def.bind_port));
    }
    // The map is built before any socket is opened, so a map that cannot be built fails without
    // binding a port.
    auto built = engine::build_register_map(def.map);
    if (!built) {
        return modbus::Err(
            fmt::format("map of connection {} cannot be built: {}", id, built.error()));
    }
    auto failed = [&](const boost::system::error_code& ec) {
        return modbus::Err(fmt::format("could not bind {}: {}", socket_addr_text(*addr),
                                       engine::os_error_text(ec)));
    };
    tcp::acceptor listener(executor_);
    boost::system::error_code ec;
    // Each step runs only while ec is still clear, so the first failing step is the one reported.
    listener.open(addr->protocol(), ec);
    // Lets a stopped slave bind its port again while its old connections linger in TIME_WAIT; a
    // port another listener holds is still refused.
    if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.bind(*addr, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed(ec);
    // Read back after bind, so that a bind_port of 0 yields the port the system picked.
    const tcp::endpoint bound = listener.local_endpoint(ec);
    if (ec) return failed(ec);

    // The same shared map goes to the listener's context and to the RunState, through which the
    // manager edits and reads a running slave's tables.
    SharedRegisterMap map = engine::make_shared_register_map(std::move(*built));
    auto [shutdown, shutdown_rx] = engine::make_shutdown_signal();
    engine::EventSink sink = event_sink();
    sink.emit(engine::State{id, fmt::format("listening on {}", socket_addr_text(bound))});
    engine::SlaveContext context{id, def.unit_id, map, sink};
    // On a strand: the listener races its stop signal against the accept with `||`.
    auto task = engine::sync::spawn_task(
        asio::make_strand(executor_),
        engine::run_listener(std::move(listener), std::move(shutdown_rx), context));
    return RunState::Slave{bound, std::move(map), std::move(shutdown), std::move(task)};
}

asio::awaitable<Outcome<RunState>> ConnectionManager::start_tcp_master(std::uint64_t id,
                                                                       const TcpMaster& def) {
    auto addr = parse_socket_addr(fmt::format("{}:{}", def.host, def.port));
    if (!addr) co_return modbus::Err(fmt::format("invalid address {}:{}", def.host, def.port));
    auto failed = [&](const boost::system::error_code& ec) {
        return modbus::Err(fmt::format("could not connect to {}: {}", socket_addr_text(*addr),
                                       engine::os_error_text(ec)));
    };
    tcp::socket stream(executor_);
    // One attempt, bounded: the manager lock is held meanwhile, and the system's own limit would
    // keep every other command waiting for minutes. An attempt given up on is cancelled and its
    // socket closed.
    const auto deadline = engine::deadline_after(connect_bound(def.timeout_ms));
    // as_tuple makes the outcome a value instead of an exception, so it can be checked here.
    auto connecting = stream.async_connect(*addr, asio::as_tuple(asio::use_awaitable));
    // An empty result means the deadline passed first, and is reported as a timeout.
    auto connected = co_await engine::sync::until(deadline, std::move(connecting));
    if (!connected) co_return failed(make_error_code(boost::system::errc::timed_out));
    auto [ec] = *connected;
    if (ec) co_return failed(ec);
    // Disables Nagle's algorithm, so each short request leaves at once rather than waiting to be
    // coalesced.
    stream.set_option(tcp::no_delay(true), ec);
    if (ec) co_return failed(ec);

    // The run status is shared by the event sink, the actor's events and the RunState, where stop
    // advances its phase.
    auto run = std::make_shared<engine::RunStatus>();
    engine::EventSink sink = event_sink(run);
    sink.emit(engine::State{id, fmt::format("connected to {}", socket_addr_text(*addr))});
    // Each transaction gets its own timeout, derived from timeout_ms.
    engine::TcpTransport transport(std::move(stream), def.unit_id,
                                   engine::transaction_timeout(def.timeout_ms), id, sink);
    co_return run_master(id, std::move(run), make_master_transport(std::move(transport)),
                         def.polls);
}

Outcome<RunState> ConnectionManager::start_rtu_master(std::uint64_t id, const RtuMaster& def) {
    const engine::SerialSettings settings{def.baud, def.data_bits, serial_parity(def.parity),
                                          def.stop_bits};
    auto port = engine::open_serial_port(executor_, def.port, settings);
    if (!port) return modbus::Err(fmt::format("could not open {}: {}", def.port, port.error()));
    // An RTU start reports no state text: the first thing the page sees is the first request.
    auto run = std::make_shared<engine::RunStatus>();
    engine::RtuTransport transport{std::move(*port), def.unit_id,
                                   engine::transaction_timeout(def.timeout_ms), id,
                                   event_sink(run)};
    return run_master(id, std::move(run), make_master_transport(std::move(transport)), def.polls);
}

// The actor owns the receiving ends of the command queue and the stop signal; the returned
// RunState keeps their senders, the task and the run status, which stop and write use.
RunState ConnectionManager::run_master(std::uint64_t id, std::shared_ptr<engine::RunStatus> run,
                                       std::unique_ptr<MasterTransport> transport,
                                       std::vector<PollDef> polls) {
    auto [commands, commands_rx] = master_command_queue(executor_);
    auto [stop, stop_rx] = make_stop_signal();
    RunEvents events{ui_events_, run};
    // On a strand of its own, like the slave's listener.
    auto task = engine::sync::spawn_task(
        asio::make_strand(executor_),
        run_master_actor(std::move(transport), std::move(polls), std::move(commands_rx),
                         std::move(events), std::move(stop_rx), id));
    return RunState::Master{std::move(commands), std::move(task), std::move(stop), std::move(run)};
}

}  // namespace quelmar::app
