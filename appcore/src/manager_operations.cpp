#include <fmt/format.h>

#include <algorithm>

#include "command_bounds.hpp"
#include "quelmar/app/manager.hpp"
#include "quelmar/engine/sync/deadline.hpp"
#include "quelmar/engine/sync/oneshot.hpp"

namespace quelmar::app {

namespace {

std::string no_connection(std::uint64_t id) {
    return fmt::format("no connection {}", id);
}
std::string not_a_slave(std::uint64_t id) {
    return fmt::format("connection {} is not a slave", id);
}
const char* const actor_gone = "master actor is no longer running";
const char* const no_answer = "no response from master actor";

// The actor's reply, kept in `slot` even when it arrives just as the wait for it gives up.
boost::asio::awaitable<void> receive_into(engine::sync::OneshotReceiver<WriteOutcome>& reply,
                                          std::optional<std::optional<WriteOutcome>>& slot) {
    slot = co_await reply.receive();
}

// Queues a command on a running master's queue, waiting for room no longer than `deadline`; the
// entry's sender stays the only lasting one. A command that does not go in is never carried out.
boost::asio::awaitable<Outcome<void>> queue_command(
    const RunState::Master& master, MasterCommand& command,
    std::chrono::steady_clock::time_point deadline) {
    engine::sync::Sender<MasterCommand> commands = master.commands;
    switch (co_await commands.send_until(command, deadline)) {
        case engine::sync::Offer::taken:
            co_return Outcome<void>();
        case engine::sync::Offer::refused:
            co_return modbus::Err(actor_gone);
        case engine::sync::Offer::timed_out:
        // Only a send with a gate is withdrawn or finds no room: this one has none.
        case engine::sync::Offer::withdrawn:
        case engine::sync::Offer::no_room:
            break;
    }
    co_return modbus::Err(no_answer);
}

std::vector<PollDef>* stored_polls(ConnectionDef& def) {
    if (auto* m = std::get_if<TcpMaster>(&def)) return &m->polls;
    if (auto* m = std::get_if<RtuMaster>(&def)) return &m->polls;
    return nullptr;
}

// The live tables end at address 65535; a range that would run past it is refused before
// anything is stored, so the stored map always builds.
Outcome<void> check_range_end(std::uint16_t start, std::size_t count) {
    if (std::size_t{start} + count <= 65536) return {};
    return modbus::Err(
        fmt::format("{} values at address {} would run past the last address 65535", count, start));
}

std::vector<RegRange>& stored_ranges(MapDef& map, RegisterTable table) {
    return table == RegisterTable::Holding ? map.holding : map.input;
}
std::vector<BitRange>& stored_ranges(MapDef& map, BitTable table) {
    return table == BitTable::Coils ? map.coils : map.discrete;
}

// The range was checked before it was stored, so the live merge cannot refuse it.
void merge_live(engine::RegisterMap& map, RegisterTable table, std::uint16_t start,
                const std::vector<std::uint16_t>& values) {
    (void)map.merge_reg_range(table, start, values);
}
void merge_live(engine::RegisterMap& map, BitTable table, std::uint16_t start,
                const std::vector<bool>& values) {
    (void)map.merge_bit_range(table, start, values);
}

// One edit of a slave's table: the stored map always grows by the range first, then a running
// slave's live map takes it under the write lock.
template <typename Table, typename Value>
boost::asio::awaitable<Outcome<void>> edit_slave_map(ConnectionTable& connections, std::uint64_t id,
                                                     Table table, std::uint16_t start,
                                                     const std::vector<Value>& values) {
    auto it = connections.find(id);
    if (it == connections.end()) co_return modbus::Err(no_connection(id));
    auto* slave = std::get_if<TcpSlave>(&it->second.def);
    if (slave == nullptr) co_return modbus::Err(not_a_slave(id));
    if (auto fits = check_range_end(start, values.size()); !fits) co_return fits;
    stored_ranges(slave->map, table).push_back({start, values});
    if (auto* running = std::get_if<RunState::Slave>(&it->second.run)) {
        SharedRegisterMap map = running->map;
        auto lock = co_await map->lock.write();
        merge_live(map->map, table, start, values);
    }
    co_return Outcome<void>();
}

}  // namespace

std::vector<ConnectionSummary> ConnectionManager::list() const {
    std::vector<ConnectionSummary> rows;
    rows.reserve(connections_.size());
    for (const auto& [id, entry] : connections_) rows.push_back(connection_row(*this, id, entry));
    std::sort(rows.begin(), rows.end(),
              [](const ConnectionSummary& a, const ConnectionSummary& b) { return a.id < b.id; });
    return rows;
}

std::vector<PollDef> ConnectionManager::polls(std::uint64_t id) const {
    auto it = connections_.find(id);
    if (it == connections_.end()) return {};
    if (auto* m = std::get_if<TcpMaster>(&it->second.def)) return m->polls;
    if (auto* m = std::get_if<RtuMaster>(&it->second.def)) return m->polls;
    return {};
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::remove(std::uint64_t id) {
    auto stopped = co_await stop(id);
    if (!stopped) co_return stopped;
    connections_.erase(id);
    co_return Outcome<void>();
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::write(std::uint64_t id, WriteOp op) {
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return modbus::Err(no_connection(id));
    auto* master = std::get_if<RunState::Master>(&it->second.run);
    if (master == nullptr) {
        co_return modbus::Err(fmt::format("connection {} is not a running master", id));
    }
    // The actor may first have to finish the poll in progress: the write must have begun by
    // `latest_start`, and then has a whole transaction's bound to end.
    const auto bound = transaction_bound(it->second.def);
    const auto latest_start = std::chrono::steady_clock::now() + bound + ANSWER_SLACK;
    const auto deadline = latest_start + bound;
    auto claim = std::make_shared<WriteClaim>();
    auto [reply_tx, reply_rx] = engine::sync::make_oneshot<WriteOutcome>();
    MasterCommand command =
        MasterCommand::Write{std::move(op), std::move(reply_tx), claim, deadline};
    if (auto queued = co_await queue_command(*master, command, latest_start); !queued) {
        co_return queued;
    }
    std::optional<std::optional<WriteOutcome>> reply;
    auto receiving = receive_into(reply_rx, reply);
    (void)co_await engine::sync::until(latest_start, std::move(receiving));
    if (!reply) {
        // Withdrawn before the actor took it, the write is never sent.
        if (claim->withdraw()) co_return modbus::Err(no_answer);
        // Under way: the actor cuts it short at the deadline and answers then.
        auto finishing = receive_into(reply_rx, reply);
        (void)co_await engine::sync::until(deadline + ANSWER_SLACK, std::move(finishing));
    }
    if (!reply || !*reply) co_return modbus::Err(no_answer);
    co_return std::move(**reply);
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::set_polls(std::uint64_t id,
                                                                   std::vector<PollDef> polls) {
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return modbus::Err(no_connection(id));
    std::vector<PollDef>* stored = stored_polls(it->second.def);
    if (stored == nullptr) co_return modbus::Err("a slave has no polls");
    *stored = polls;
    if (auto* master = std::get_if<RunState::Master>(&it->second.run)) {
        const auto deadline =
            std::chrono::steady_clock::now() + transaction_bound(it->second.def) + ANSWER_SLACK;
        MasterCommand command = MasterCommand::SetPolls{std::move(polls)};
        co_return co_await queue_command(*master, command, deadline);
    }
    co_return Outcome<void>();
}

boost::asio::awaitable<Outcome<MapDef>> ConnectionManager::slave_map(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return modbus::Err(no_connection(id));
    auto* slave = std::get_if<TcpSlave>(&it->second.def);
    if (slave == nullptr) co_return modbus::Err(not_a_slave(id));
    auto* running = std::get_if<RunState::Slave>(&it->second.run);
    if (running == nullptr) co_return slave->map;
    // Keeps the map alive even if the entry changed meanwhile; it cannot, under the manager lock.
    SharedRegisterMap map = running->map;
    auto lock = co_await map->lock.read();
    co_return MapDef{map->map.holding(), map->map.input(), map->map.coils(), map->map.discrete()};
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::set_slave_registers(
    std::uint64_t id, RegisterTable table, std::uint16_t start, std::vector<std::uint16_t> values) {
    co_return co_await edit_slave_map(connections_, id, table, start, values);
}

boost::asio::awaitable<Outcome<void>> ConnectionManager::set_slave_bits(std::uint64_t id,
                                                                        BitTable table,
                                                                        std::uint16_t start,
                                                                        std::vector<bool> values) {
    co_return co_await edit_slave_map(connections_, id, table, start, values);
}

}  // namespace quelmar::app
