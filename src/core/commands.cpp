/*
 * Maps each command name the page may call to a coroutine that reads its arguments, takes the
 * shared lock on the connection manager, runs the operation and builds a CommandAnswer.
 * route_command starts the matching coroutine on the arrivals strand. run_command turns a thrown
 * exception into an error answer and passes the result to the sink. Arguments are read and checked
 * before the lock is taken, so a bad call is answered without queueing behind others.
 */
#include "core/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string_view>
#include <utility>

#include "core/serial_ports.hpp"
#include "core/startup.hpp"
#include "quelmar/app/argument_readers.hpp"
#include "quelmar/app/json_writer.hpp"
#include "quelmar/app/record_writers.hpp"
#include "quelmar/app/workspace.hpp"

namespace quelmar::shell {

namespace {

using boost::asio::awaitable;
using nlohmann::json;
using StatePtr = std::shared_ptr<AppState>;

// The answer of an operation that gives nothing or an error text.
template <class Result>
CommandAnswer done(const Result& result) {
    // Any failing result answers with its error text; success carries JSON null.
    if (!result) return {false, result.error()};
    return {true, "null"};
}

CommandAnswer failed(std::string text) {
    return {false, std::move(text)};
}

// One argument of a command, read from the page's arguments object with the argument errors.
template <class T>
app::ArgumentResult<T> argument(const json& args, std::string_view command, const char* name,
                                app::ArgumentResult<T> (*read)(const json&)) {
    // A missing key and a rejected value give different texts. For get_polls without id the first
    // reads "invalid args `id` for command `get_polls`: command get_polls missing required key
    // id".
    auto found = args.find(name);
    if (found == args.end()) {
        return modbus::Err{
            fmt::format("invalid args `{}` for command `{}`: command {} missing "
                        "required key {}",
                        name, command, command, name)};
    }
    auto value = read(*found);
    if (!value) {
        return modbus::Err{
            fmt::format("invalid args `{}` for command `{}`: {}", name, command, value.error())};
    }
    return value;
}

awaitable<CommandAnswer> list_connections(StatePtr state, json) {
    std::vector<app::ConnectionSummary> rows;
    {
        // The lock guard lives only within the braces, so the rows are written as JSON after other
        // commands may already proceed.
        auto lock = co_await state->lock.lock();
        rows = state->manager->list();
    }
    std::string out;
    app::connection_summaries_to_json(out, rows);
    co_return CommandAnswer{true, std::move(out)};
}

awaitable<CommandAnswer> get_polls(StatePtr state, json args) {
    // The id is read before locking; the polls are then taken under the lock and written outside
    // it.
    auto id = argument(args, "get_polls", "id", app::u64_from_json);
    if (!id) co_return failed(id.error());
    std::vector<app::PollDef> polls;
    {
        auto lock = co_await state->lock.lock();
        polls = state->manager->polls(*id);
    }
    std::string out;
    app::poll_defs_to_json(out, polls);
    co_return CommandAnswer{true, std::move(out)};
}

awaitable<CommandAnswer> add_connection(StatePtr state, json args) {
    auto def = argument(args, "add_connection", "def", app::connection_def_from_json);
    if (!def) co_return failed(def.error());
    std::uint64_t id = 0;
    {
        auto lock = co_await state->lock.lock();
        // The answer is the id the manager assigned to the new connection, as a JSON number.
        id = state->manager->add(std::move(*def));
    }
    co_return CommandAnswer{true, std::to_string(id)};
}

// remove_connection, start_connection and stop_connection: an id, then one operation held under
// the lock until it has finished.
awaitable<CommandAnswer> on_connection(
    StatePtr state, json args, const char* command,
    awaitable<app::Outcome<void>> (app::ConnectionManager::*operation)(std::uint64_t)) {
    auto id = argument(args, command, "id", app::u64_from_json);
    if (!id) co_return failed(id.error());
    // The lock is held across the whole awaited operation, so no other locking command runs while
    // the connection starts, stops or is removed.
    auto lock = co_await state->lock.lock();
    // operation is a pointer to member, called on the manager through .* and then awaited.
    co_return done(co_await ((*state->manager).*operation)(*id));
}

awaitable<CommandAnswer> remove_connection(StatePtr state, json args) {
    return on_connection(std::move(state), std::move(args), "remove_connection",
                         &app::ConnectionManager::remove);
}

awaitable<CommandAnswer> start_connection(StatePtr state, json args) {
    return on_connection(std::move(state), std::move(args), "start_connection",
                         &app::ConnectionManager::start);
}

awaitable<CommandAnswer> stop_connection(StatePtr state, json args) {
    return on_connection(std::move(state), std::move(args), "stop_connection",
                         &app::ConnectionManager::stop);
}

awaitable<CommandAnswer> write_value(StatePtr state, json args) {
    auto id = argument(args, "write_value", "id", app::u64_from_json);
    if (!id) co_return failed(id.error());
    auto op = argument(args, "write_value", "op", app::write_op_from_json);
    if (!op) co_return failed(op.error());
    auto lock = co_await state->lock.lock();
    co_return done(co_await state->manager->write(*id, std::move(*op)));
}

awaitable<CommandAnswer> set_polls(StatePtr state, json args) {
    auto id = argument(args, "set_polls", "id", app::u64_from_json);
    if (!id) co_return failed(id.error());
    auto polls = argument(args, "set_polls", "polls", app::poll_defs_from_json);
    if (!polls) co_return failed(polls.error());
    auto lock = co_await state->lock.lock();
    co_return done(co_await state->manager->set_polls(*id, std::move(*polls)));
}

// Takes no lock, as it never touches the manager.
awaitable<CommandAnswer> list_serial_ports(StatePtr, json) {
    co_return CommandAnswer{true, serial_ports_json(enumerate_serial_ports())};
}

awaitable<CommandAnswer> seed_demo(StatePtr state, json) {
    auto lock = co_await state->lock.lock();
    // seed_demo_pair gives an error text or nothing, and runs entirely under the lock.
    auto error = co_await seed_demo_pair(*state->manager);
    if (error) co_return failed(std::move(*error));
    co_return CommandAnswer{true, "null"};
}

awaitable<CommandAnswer> save_workspace(StatePtr state, json) {
    std::string out;
    auto lock = co_await state->lock.lock();
    // The lock stays held while the workspace is serialized. append_json_string makes the
    // workspace text a JSON string, so the page receives it as a string value.
    app::append_json_string(out, app::workspace_to_json(*state->manager));
    co_return CommandAnswer{true, std::move(out)};
}

awaitable<CommandAnswer> load_workspace(StatePtr state, json args) {
    auto text = argument(args, "load_workspace", "json", app::text_from_json);
    if (!text) co_return failed(text.error());
    // Parsing and the version check happen before the lock, so a bad workspace is rejected without
    // waiting for other commands.
    auto workspace = app::workspace_from_json(*text);
    if (!workspace) co_return failed(workspace.error());
    if (auto version = app::check_workspace_version(*workspace); !version) {
        co_return failed(version.error());
    }
    auto lock = co_await state->lock.lock();
    co_return done(co_await state->manager->load(std::move(*workspace)));
}

awaitable<CommandAnswer> get_slave_map(StatePtr state, json args) {
    auto id = argument(args, "get_slave_map", "id", app::u64_from_json);
    if (!id) co_return failed(id.error());
    auto lock = co_await state->lock.lock();
    auto map = co_await state->manager->slave_map(*id);
    // The lock is dropped as soon as the map is returned, so formatting it does not hold up queued
    // commands.
    lock.release();
    if (!map) co_return failed(map.error());
    std::string out;
    app::map_def_to_json(out, *map);
    co_return CommandAnswer{true, std::move(out)};
}

// set_slave_registers and set_slave_bits: the same four arguments and lock span, each with its
// own table and value types.
template <class Table, class Value>
awaitable<CommandAnswer> edit_slave_map(
    StatePtr state, json args, const char* command,
    app::ArgumentResult<Table> (*read_table)(const json&),
    app::ArgumentResult<std::vector<Value>> (*read_values)(const json&),
    awaitable<app::Outcome<void>> (app::ConnectionManager::*edit)(std::uint64_t, Table,
                                                                  std::uint16_t,
                                                                  std::vector<Value>)) {
    // Arguments are read in the order id, table, start, values, and the first one missing or
    // invalid is the one reported.
    auto id = argument(args, command, "id", app::u64_from_json);
    if (!id) co_return failed(id.error());
    auto table = argument(args, command, "table", read_table);
    if (!table) co_return failed(table.error());
    auto start = argument(args, command, "start", app::u16_from_json);
    if (!start) co_return failed(start.error());
    auto values = argument(args, command, "values", read_values);
    if (!values) co_return failed(values.error());
    auto lock = co_await state->lock.lock();
    co_return done(co_await ((*state->manager).*edit)(*id, *table, *start, std::move(*values)));
}

// Binds the register table and value readers and the manager's register edit to the shared
// template.
awaitable<CommandAnswer> set_slave_registers(StatePtr state, json args) {
    return edit_slave_map(std::move(state), std::move(args), "set_slave_registers",
                          app::register_table_from_json, app::register_values_from_json,
                          &app::ConnectionManager::set_slave_registers);
}

awaitable<CommandAnswer> set_slave_bits(StatePtr state, json args) {
    return edit_slave_map(std::move(state), std::move(args), "set_slave_bits",
                          app::bit_table_from_json, app::bit_values_from_json,
                          &app::ConnectionManager::set_slave_bits);
}

using Handler = awaitable<CommandAnswer> (*)(StatePtr, json);

// In the order the shell registers them.
constexpr std::array<std::pair<std::string_view, Handler>, 15> kCommands{{
    {"list_connections", list_connections},
    {"get_polls", get_polls},
    {"add_connection", add_connection},
    {"remove_connection", remove_connection},
    {"start_connection", start_connection},
    {"stop_connection", stop_connection},
    {"write_value", write_value},
    {"set_polls", set_polls},
    {"list_serial_ports", list_serial_ports},
    {"seed_demo", seed_demo},
    {"save_workspace", save_workspace},
    {"load_workspace", load_workspace},
    {"get_slave_map", get_slave_map},
    {"set_slave_registers", set_slave_registers},
    {"set_slave_bits", set_slave_bits},
}};

// The task of one command: its answer, or, should the handler throw, the exception's text, so a
// request is always answered and never takes the process down.
awaitable<void> run_command(Handler handler, StatePtr state, json args, AnswerSink answer) {
    CommandAnswer result{false, "internal error"};
    try {
        result = co_await handler(std::move(state), std::move(args));
    } catch (const std::exception& error) {
        // The error answer carries the exception's what() text after "internal error: ".
        result = {false, fmt::format("internal error: {}", error.what())};
    }
    // The sink gets the single answer; a sink from answer_once would ignore any further one.
    answer(std::move(result));
}

}  // namespace

bool route_command(const std::shared_ptr<AppState>& state, const std::string& name,
                   nlohmann::json args, AnswerSink answer) {
    // Linear search over the fifteen names; the first equal name wins.
    for (const auto& [command, handler] : kCommands) {
        if (command != name) continue;
        // The state pointer is copied into the task, keeping AppState alive until the command
        // finishes. On the arrivals strand, commands begin in the order they were routed.
        boost::asio::co_spawn(state->arrivals,
                              run_command(handler, state, std::move(args), std::move(answer)),
                              boost::asio::detached);
        return true;
    }
    // An unknown name returns false without using args or calling answer, as CommandHandler
    // requires.
    return false;
}

}  // namespace quelmar::shell
