#include "quelmar/app/manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <limits>

#include "command_bounds.hpp"
#include "quelmar/app/event_converter.hpp"
#include "quelmar/app/run_gates.hpp"
#include "quelmar/engine/sync/deadline.hpp"
#include "quelmar/modbus/overloaded.hpp"

namespace quelmar::app {

namespace {

std::string no_connection(std::uint64_t id) {
    return fmt::format("no connection {}", id);
}

}  // namespace

ConnectionManager::ConnectionManager(boost::asio::any_io_executor executor,
                                     engine::sync::Sender<UiEvent> ui_events)
    : executor_(std::move(executor)), ui_events_(std::move(ui_events)) {
    auto [engine_tx, engine_rx] =
        engine::sync::make_queue<engine::EngineEvent>(executor_, ENGINE_EVENT_QUEUE_CAPACITY);
    engine_events_ = std::move(engine_tx);
    // Runs on its own for the life of the process: nothing waits for it or stops it.
    boost::asio::co_spawn(executor_,
                          convert_engine_events(std::move(engine_rx), ui_events_, phase_changes_),
                          boost::asio::detached);
}

std::uint64_t ConnectionManager::add(ConnectionDef def) {
    // Ids only grow, so an id is never handed out twice between loads. A loaded document may hold
    // the highest id there is, past which counting cannot go on: then the count starts again
    // from 1 and passes over every id the table holds, so an entry is never replaced.
    std::uint64_t id = next_id_;
    while (id == 0 || connections_.contains(id)) ++id;
    next_id_ = id + 1;
    connections_.insert_or_assign(id, ConnectionEntry{std::move(def), RunState::Stopped{}});
    return id;
}

Outcome<const ConnectionEntry*> ConnectionManager::get(std::uint64_t id) const {
    auto it = connections_.find(id);
    if (it == connections_.end()) return modbus::Err(no_connection(id));
    return &it->second;
}

bool ConnectionManager::is_running(std::uint64_t id) const {
    auto it = connections_.find(id);
    return it != connections_.end() && !std::holds_alternative<RunState::Stopped>(it->second.run);
}

std::optional<boost::asio::ip::tcp::endpoint> ConnectionManager::bound_addr(
    std::uint64_t id) const {
    auto it = connections_.find(id);
    if (it == connections_.end()) return std::nullopt;
    if (auto* slave = std::get_if<RunState::Slave>(&it->second.run)) return slave->bound;
    return std::nullopt;
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::stop(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return modbus::Err(no_connection(id));
    Ending ending = begin_stop(it->second);
    co_await finish_stop(std::move(ending));
    co_return Outcome<void>();
}

ConnectionManager::Ending ConnectionManager::begin_stop(ConnectionEntry& entry) {
    RunState run = std::exchange(entry.run, RunState::Stopped{});
    auto by = std::chrono::steady_clock::now() + ANSWER_SLACK;
    if (auto* slave = std::get_if<RunState::Slave>(&run)) {
        // Connected clients are not told: they go on from the same live map until their peers
        // leave.
        slave->shutdown.send(true);
    } else if (auto* master = std::get_if<RunState::Master>(&run)) {
        // The actor finishes the transaction in progress, up to the cut, answers the commands
        // still queued without carrying them out, reports "stopped" and ends; its events no longer
        // wait for the page.
        advance_run(*master->run, engine::RunPhase::stopping, *phase_changes_, ui_events_);
        const auto cut = std::chrono::steady_clock::now() + transaction_bound(entry.def);
        master->stop.send(cut);
        master->commands.reset();
        by = cut + ANSWER_SLACK;
    }
    return Ending{std::move(run), by};
}

boost::asio::awaitable<void> ConnectionManager::finish_stop(Ending ending) {
    // Every wait of a stopping task ends by `by`; the bound only keeps a fault there from holding
    // the manager lock.
    if (auto* slave = std::get_if<RunState::Slave>(&ending.run)) {
        auto ended = slave->task.join();
        (void)co_await engine::sync::until(ending.by, std::move(ended));
    } else if (auto* master = std::get_if<RunState::Master>(&ending.run)) {
        auto ended = master->task.join();
        (void)co_await engine::sync::until(ending.by, std::move(ended));
        // Whatever the run made until now is on the UI-event queue before the stop answers, ahead
        // of anything of a later run on this connection.
        advance_run(*master->run, engine::RunPhase::ended, *phase_changes_, ui_events_);
        auto passed = master->run->records_done();
        (void)co_await engine::sync::until(ending.by, std::move(passed));
    }
}

ConnectionSummary connection_row(const ConnectionManager& manager, std::uint64_t id,
                                 const ConnectionEntry& entry) {
    std::string detail = std::visit(
        modbus::Overloaded{
            [](const TcpMaster& m) {
                return fmt::format("{}:{} unit {}", m.host, m.port, m.unit_id);
            },
            [](const RtuMaster& m) {
                return fmt::format("{} {}bps unit {}", m.port, m.baud, m.unit_id);
            },
            [](const TcpSlave& s) { return fmt::format("{}:{}", s.bind_host, s.bind_port); },
        },
        entry.def);
    return ConnectionSummary{id, connection_name(entry.def),
                             std::string(connection_kind(entry.def)), manager.is_running(id),
                             std::move(detail)};
}

std::optional<StoredConnection> next_stored_connection(ConnectionTable::const_iterator& at,
                                                       ConnectionTable::const_iterator end) {
    if (at == end) return std::nullopt;
    StoredConnection stored{at->first, at->second.def};
    ++at;
    return stored;
}

std::string workspace_to_json(const ConnectionManager& manager) {
    Workspace workspace;
    auto at = manager.connections().begin();
    while (auto stored = next_stored_connection(at, manager.connections().end())) {
        workspace.connections.push_back(std::move(*stored));
    }
    std::sort(workspace.connections.begin(), workspace.connections.end(),
              [](const StoredConnection& a, const StoredConnection& b) { return a.id < b.id; });
    return workspace_text(workspace);
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::load(Workspace workspace) {
    // Every run is told to end first, so that their cuts run side by side.
    std::vector<Ending> endings;
    endings.reserve(connections_.size());
    for (auto& [id, entry] : connections_) endings.push_back(begin_stop(entry));
    for (Ending& ending : endings) co_await finish_stop(std::move(ending));
    connections_.clear();
    next_id_ = 1;
    for (StoredConnection& stored : workspace.connections) {
        connections_.insert_or_assign(stored.id,
                                      ConnectionEntry{std::move(stored.def), RunState::Stopped{}});
        // id + 1 does not fit for the highest id; add() passes over held ids instead.
        if (stored.id != std::numeric_limits<std::uint64_t>::max()) {
            next_id_ = std::max(next_id_, stored.id + 1);
        }
    }
    co_return Outcome<void>();
}

}  // namespace quelmar::app
