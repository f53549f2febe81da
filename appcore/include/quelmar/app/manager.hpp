#pragma once
// The backend's one table of connections: each stored definition with what runs for it now. Every
// operation is called by a holder of the manager lock (the FIFO async mutex the commands share),
// so the table has no lock of its own; no task the manager starts ever takes that lock, which lets
// stop wait for those tasks while it is held.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quelmar/app/command_records.hpp"
#include "quelmar/app/definitions.hpp"
#include "quelmar/app/master_command.hpp"
#include "quelmar/app/master_transport.hpp"
#include "quelmar/app/run_stop.hpp"
#include "quelmar/app/ui_event.hpp"
#include "quelmar/app/workspace.hpp"
#include "quelmar/engine/events.hpp"
#include "quelmar/engine/register_map.hpp"
#include "quelmar/engine/run_status.hpp"
#include "quelmar/engine/slave.hpp"
#include "quelmar/engine/sync/queue.hpp"
#include "quelmar/engine/sync/task.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::app {

using engine::SharedRegisterMap;
// Ends a running slave's listener; the listener holds the receiving end.
using ShutdownSignal = engine::ShutdownSender;

namespace run_state {
struct Stopped {};
struct Master {
    // The only lasting sender of the actor's queue: dropping it closes the queue and stops the
    // actor.
    engine::sync::Sender<MasterCommand> commands;
    engine::sync::TaskHandle task;
    // Tells the actor when the transaction in progress must end.
    StopSender stop;
    // How far the run has got: its events' way onto the UI-event queue (run_gates.hpp).
    std::shared_ptr<engine::RunStatus> run;
};
struct Slave {
    boost::asio::ip::tcp::endpoint bound;
    SharedRegisterMap map;
    ShutdownSignal shutdown;
    engine::sync::TaskHandle task;
};
}  // namespace run_state

class RunState : public std::variant<run_state::Stopped, run_state::Master, run_state::Slave> {
  public:
    using Stopped = run_state::Stopped;
    using Master = run_state::Master;
    using Slave = run_state::Slave;
    using variant::variant;
};

struct ConnectionEntry {
    ConnectionDef def;
    RunState run;
};

// Success, or the one-line text the command answers with.
template <typename T>
using Outcome = modbus::Result<T, std::string>;

using ConnectionTable = std::unordered_map<std::uint64_t, ConnectionEntry>;

class ConnectionManager {
  public:
    // Creates the engine-event queue and starts the converter task on `executor`.
    ConnectionManager(boost::asio::any_io_executor executor,
                      engine::sync::Sender<UiEvent> ui_events);
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    std::uint64_t add(ConnectionDef def);
    Outcome<const ConnectionEntry*> get(std::uint64_t id) const;
    bool is_running(std::uint64_t id) const;
    std::optional<boost::asio::ip::tcp::endpoint> bound_addr(std::uint64_t id) const;

    boost::asio::awaitable<Outcome<void>> start(std::uint64_t id);
    // Returns once the connection's task has ended: a master's transaction in progress is given
    // its timeout but no more than 5 s, then cut short. What the run made until then reaches the
    // page, also when the page is behind; nothing more of it reaches its device or the UI-event
    // queue.
    boost::asio::awaitable<Outcome<void>> stop(std::uint64_t id);

    std::vector<ConnectionSummary> list() const;
    std::vector<PollDef> polls(std::uint64_t id) const;
    boost::asio::awaitable<Outcome<void>> remove(std::uint64_t id);
    boost::asio::awaitable<Outcome<void>> write(std::uint64_t id, WriteOp op);
    boost::asio::awaitable<Outcome<void>> set_polls(std::uint64_t id, std::vector<PollDef> polls);
    boost::asio::awaitable<Outcome<MapDef>> slave_map(std::uint64_t id);
    boost::asio::awaitable<Outcome<void>> set_slave_registers(std::uint64_t id, RegisterTable table,
                                                              std::uint16_t start,
                                                              std::vector<std::uint16_t> values);
    boost::asio::awaitable<Outcome<void>> set_slave_bits(std::uint64_t id, BitTable table,
                                                         std::uint16_t start,
                                                         std::vector<bool> values);

    // Replaces the whole table with a decoded document whose version was accepted: every entry is
    // stopped first, then the document's entries are stored, all stopped.
    boost::asio::awaitable<Outcome<void>> load(Workspace workspace);

    const ConnectionTable& connections() const { return connections_; }

  private:
    // A stop under way: the run has been told to end and is still to be waited for, until `by`.
    struct Ending {
        RunState run;
        std::chrono::steady_clock::time_point by;
    };
    // Takes the entry's run out, leaving it Stopped, and tells the run to end.
    Ending begin_stop(ConnectionEntry& entry);
    boost::asio::awaitable<void> finish_stop(Ending ending);

    boost::asio::awaitable<Outcome<RunState>> start_kind(std::uint64_t id,
                                                         const ConnectionDef& def);
    Outcome<RunState> start_slave(std::uint64_t id, const TcpSlave& def);
    boost::asio::awaitable<Outcome<RunState>> start_tcp_master(std::uint64_t id,
                                                               const TcpMaster& def);
    Outcome<RunState> start_rtu_master(std::uint64_t id, const RtuMaster& def);
    RunState run_master(std::uint64_t id, std::shared_ptr<engine::RunStatus> run,
                        std::unique_ptr<MasterTransport> transport, std::vector<PollDef> polls);
    engine::EventSink event_sink(std::shared_ptr<const engine::RunStatus> run = nullptr) const {
        return engine::EventSink{engine_events_, nullptr, std::move(run)};
    }

    boost::asio::any_io_executor executor_;
    ConnectionTable connections_;
    engine::sync::Sender<UiEvent> ui_events_;
    engine::sync::Sender<engine::EngineEvent> engine_events_;
    std::uint64_t next_id_ = 1;
};

ConnectionSummary connection_row(const ConnectionManager& manager, std::uint64_t id,
                                 const ConnectionEntry& entry);

// One step of walking the table for saving: the entry at `at` with a full copy of its definition,
// advancing `at`; nothing at the end of the table.
std::optional<StoredConnection> next_stored_connection(ConnectionTable::const_iterator& at,
                                                       ConnectionTable::const_iterator end);

// The workspace document of the whole table, entries by ascending id.
std::string workspace_to_json(const ConnectionManager& manager);

}  // namespace quelmar::app
