/*
 * Drives the commands of a live Backend from command_fixture, without a window. The tests cover
 * the seeded demo pair of a TCP slave and master, each command's answer, argument errors and
 * operation errors, and exact name matching. The last test checks the order in which commands are
 * served while one of them holds the manager lock. Commands go through Backend::call, value or
 * start, and what the page would receive is read back from RecordingPage::wait_for. The helpers
 * pull a port out of a connection's detail text and look up one address in a slave map answer.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "command_fixture.hpp"
#include "support/finish_within.hpp"

namespace quelmar::shell {
namespace {

using nlohmann::json;
using testing::Backend;
using namespace std::chrono_literals;

std::uint16_t port_of(const std::string& detail) {
    return static_cast<std::uint16_t>(std::stoi(detail.substr(detail.find(':') + 1)));
}

// The value at `address` of one table of a slave map answer; later ranges win.
json value_at(const json& map, const char* table, int address) {
    // Stays null when no range covers the address.
    json found;
    for (const auto& range : map[table]) {
        const int start = range["start"];
        const int offset = address - start;
        // For a range with start 0 and eight values, address 5 gives offset 5 and is read, while
        // address 20 gives offset 20 and is skipped.
        if (offset >= 0 && offset < static_cast<int>(range["values"].size())) {
            found = range["values"][offset];
        }
    }
    return found;
}

json poll_event(Backend& backend, std::uint64_t conn, std::uint64_t poll_id) {
    // wait_for returns the earliest matching poll event. If none comes within its timeout, an
    // expectation fails and a null event comes back, whose "outcome" is null too.
    return backend.page().wait_for([&](const json& e) {
        return e["type"] == "poll" && e["conn"] == conn && e["poll_id"] == poll_id;
    })["outcome"];
}

TEST(Startup, SeedsTheRunningDemoPairWhoseMasterPollsTheSlave) {
    Backend backend;
    const CommandAnswer list = backend.call("list_connections");
    ASSERT_TRUE(list.ok) << list.text;
    const auto rows = json::parse(list.text);
    ASSERT_EQ(rows.size(), 2u);
    const std::uint16_t port = port_of(rows[1]["detail"]);
    EXPECT_NE(port, 0);
    EXPECT_EQ(list.text,
              R"([{"id":1,"name":"Quelmar device","kind":"tcp_slave","running":true,)"
              R"("detail":"127.0.0.1:0"},{"id":2,"name":"Field master","kind":"tcp_master",)"
              R"("running":true,"detail":"127.0.0.1:)" +
                  std::to_string(port) + R"( unit 1"}])");

    // Poll 1 reads eight holding registers from address 0. These seeded values recur below:
    // address 4 holds 1 and address 0 holds 253.
    EXPECT_EQ(poll_event(backend, 2, 1),
              json::parse(R"({"status":"registers","values":[253,1013,4204,488,1,0,65530,12]})"));
    json coils = json::array();
    // Coil i is on when i is even, so the sixteen coils alternate, starting with on.
    for (int i = 0; i < 16; ++i) coils.push_back(i % 2 == 0);
    EXPECT_EQ(poll_event(backend, 2, 2), (json{{"status", "bits"}, {"values", coils}}));
    // Poll 3 asks for registers from address 9000, and the slave answers it with an exception
    // carrying code 2 rather than with values.
    const json diag = poll_event(backend, 2, 3);
    EXPECT_EQ(diag["status"], "exception");
    EXPECT_EQ(diag["code"], 2);
    // The state texts of seeding waited in the queue for the forwarder.
    backend.page().wait_for([](const json& e) {
        // The seeded slave's "listening on" state was emitted while seeding, before the forwarder
        // was spawned, so it reached the page only through the queue.
        return e["type"] == "conn_state" && e["conn"] == 1 &&
               e["state"].get<std::string>().starts_with("listening on 127.0.0.1:");
    });
}

TEST(Commands, EveryCommandOnTheDemoPair) {
    Backend backend;
    EXPECT_EQ(backend.value("get_polls", {{"id", 2}}), json::parse(R"([
        {"id":1,"name":"Process values","function":"read_holding","start":0,"qty":8,"interval_ms":700,"enabled":true},
        {"id":2,"name":"Status coils","function":"read_coils","start":0,"qty":16,"interval_ms":1500,"enabled":true},
        {"id":3,"name":"Diag block","function":"read_holding","start":9000,"qty":4,"interval_ms":2500,"enabled":true}])"));
    EXPECT_EQ(backend.value("get_polls", {{"id", 1}}), json::array());
    EXPECT_EQ(backend.value("get_polls", {{"id", 99}}), json::array());

    const json def = json::parse(R"({"kind":"tcp_master","name":"spare","host":"127.0.0.1",
        "port":1,"unit_id":1,"timeout_ms":100,"polls":[]})");
    // The new connection gets id 3, the next after the seeded 1 and 2.
    EXPECT_EQ(backend.value("add_connection", {{"def", def}}), 3);

    // An edit of the slave reaches the live map; a write of the master reaches the slave.
    EXPECT_EQ(backend.value("set_slave_registers",
                            {{"id", 1}, {"table", "holding"}, {"start", 20}, {"values", {7, 8}}}),
              nullptr);
    EXPECT_EQ(backend.value("set_slave_bits",
                            {{"id", 1}, {"table", "discrete"}, {"start", 3}, {"values", {true}}}),
              nullptr);
    // Master 2 polls slave 1, so its write of 99 to register 5 shows up in slave 1's map below.
    EXPECT_EQ(backend.value("write_value",
                            {{"id", 2}, {"op", {{"op", "register"}, {"addr", 5}, {"value", 99}}}}),
              nullptr);
    const json map = backend.value("get_slave_map", {{"id", 1}});
    EXPECT_EQ(value_at(map, "holding", 20), 7);
    EXPECT_EQ(value_at(map, "holding", 21), 8);
    EXPECT_EQ(value_at(map, "holding", 5), 99);
    // Address 4 keeps its seeded value 1, the fifth value of poll 1 above.
    EXPECT_EQ(value_at(map, "holding", 4), 1);
    EXPECT_EQ(value_at(map, "discrete", 3), true);
    EXPECT_EQ(value_at(map, "discrete", 2), false);
    EXPECT_EQ(backend.value("set_polls", {{"id", 2}, {"polls", json::array()}}), nullptr);
    EXPECT_EQ(backend.value("get_polls", {{"id", 2}}), json::array());

    EXPECT_EQ(backend.value("stop_connection", {{"id", 2}}), nullptr);
    // Stopping a connection that is already stopped still answers null, not an error.
    EXPECT_EQ(backend.value("stop_connection", {{"id", 2}}), nullptr);  // already stopped
    EXPECT_EQ(backend.value("start_connection", {{"id", 2}}), nullptr);
    EXPECT_EQ(backend.value("remove_connection", {{"id", 3}}), nullptr);
    EXPECT_TRUE(backend.value("list_serial_ports").is_array());

    const json saved = backend.value("save_workspace");
    ASSERT_TRUE(saved.is_string());
    const auto document = json::parse(saved.get<std::string>());
    EXPECT_EQ(document["connections"].size(), 2u);
    // Loading replaces the table with the saved two connections, and none of them is started.
    EXPECT_EQ(backend.value("load_workspace", {{"json", saved}}), nullptr);
    for (const auto& row : backend.value("list_connections")) EXPECT_FALSE(row["running"]) << row;
    // After the load the next id is 3 again, as the loaded table holds only ids 1 and 2.
    EXPECT_EQ(backend.value("add_connection", {{"def", def}}), 3);
}

TEST(Commands, ArgumentErrorsComeBeforeAnythingIsDone) {
    Backend backend;
    // Only a prefix of each error is checked, so some expected texts end right after the argument
    // name.
    const std::tuple<const char*, json, std::string> cases[] = {
        {"get_polls", json::object(),
         "invalid args `id` for command `get_polls`: command get_polls missing required key id"},
        {"get_polls",
         {{"id", "2"}},
         "invalid args `id` for command `get_polls`: invalid type: string \"2\", expected u64"},
        {"stop_connection",
         {{"id", -1}},
         "invalid args `id` for command `stop_connection`: invalid value: integer `-1`, expected "
         "u64"},
        {"write_value",
         {{"id", 2}},
         "invalid args `op` for command `write_value`: command write_value missing required key "
         "op"},
        {"write_value",
         {{"op", {{"op", "coil"}, {"addr", 0}, {"on", true}}}},
         "invalid args `id` for command `write_value`: command write_value missing required key "
         "id"},
        {"set_slave_registers",
         {{"id", 1}, {"table", "coils"}, {"start", 0}, {"values", {1}}},
         "invalid args `table` for command `set_slave_registers`: "},
        {"set_slave_registers",
         {{"id", 1}, {"table", "holding"}, {"start", 65536}, {"values", {1}}},
         "invalid args `start` for command `set_slave_registers`: invalid value: integer `65536`, "
         "expected u16"},
        {"set_slave_bits",
         {{"id", 1}, {"table", "coils"}, {"start", 0}, {"values", {1}}},
         "invalid args `values` for command `set_slave_bits`: "},
        {"load_workspace",
         {{"json", 5}},
         "invalid args `json` for command `load_workspace`: invalid type: integer `5`, expected a "
         "string"},
        {"add_connection",
         {{"def", {{"kind", "tcp_server"}}}},
         "invalid args `def` for command `add_connection`: unknown variant `tcp_server`"},
    };
    for (const auto& [name, args, error] : cases) {
        const CommandAnswer answer = backend.call(name, args);
        EXPECT_FALSE(answer.ok) << name << " " << args;
        EXPECT_TRUE(answer.text.starts_with(error)) << answer.text;
    }
    // A write_value whose op tag is none of the four never reaches the master.
    const CommandAnswer bad_op =
        backend.call("write_value", {{"id", 2}, {"op", {{"op", "toggle"}, {"addr", 0}}}});
    EXPECT_TRUE(bad_op.text.starts_with("invalid args `op` for command `write_value`: "))
        << bad_op.text;
    // Still two rows, so none of the refused add or edit calls changed the table.
    const auto rows = backend.value("list_connections");
    EXPECT_EQ(rows.size(), 2u);
}

TEST(Commands, OperationErrorsArePassedOnUnchanged) {
    Backend backend;
    // A null expected text means only the failure itself is checked, not its wording.
    const std::tuple<const char*, json, const char*> cases[] = {
        {"stop_connection", {{"id", 99}}, "no connection 99"},
        {"remove_connection", {{"id", 99}}, "no connection 99"},
        {"start_connection", {{"id", 99}}, "no connection 99"},
        {"get_slave_map", {{"id", 2}}, "connection 2 is not a slave"},
        {"set_slave_bits",
         {{"id", 2}, {"table", "coils"}, {"start", 0}, {"values", {true}}},
         "connection 2 is not a slave"},
        {"write_value",
         {{"id", 1}, {"op", {{"op", "coil"}, {"addr", 0}, {"on", true}}}},
         "connection 1 is not a running master"},
        {"set_polls", {{"id", 1}, {"polls", json::array()}}, "a slave has no polls"},
        {"load_workspace", {{"json", R"({"version":99,"connections":[]})"}}, nullptr},
        {"load_workspace", {{"json", "{"}}, nullptr},
    };
    for (const auto& [name, args, error] : cases) {
        const CommandAnswer answer = backend.call(name, args);
        EXPECT_FALSE(answer.ok) << name << " " << args;
        if (error != nullptr) {
            EXPECT_EQ(answer.text, error);
        }
    }
    // The refused documents left the table as it was.
    EXPECT_EQ(backend.value("list_connections").size(), 2u);
}

TEST(Commands, NamesAreMatchedExactly) {
    Backend backend;
    // Case, trailing space and camel case all miss. "event:listen" also misses here, since
    // route_command does not serve the event commands.
    for (const char* name : {"List_connections", "LIST_CONNECTIONS", "list_connections ",
                             "listConnections", "", "event:listen", "seed-demo"}) {
        EXPECT_FALSE(backend.start(name).has_value()) << name;
    }
    EXPECT_EQ(backend.value("list_connections").size(), 2u);
}

// seed_demo on an already running pair adds a second pair, with ids 3 and 4, on a port of its own.
TEST(Commands, SeedDemoOnARunningPairAddsAnotherPairOnAnotherPort) {
    Backend backend;
    EXPECT_EQ(backend.value("seed_demo"), nullptr);
    const auto rows = backend.value("list_connections");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2]["id"], 3);
    EXPECT_EQ(rows[2]["name"], "Quelmar device");
    EXPECT_EQ(rows[3]["id"], 4);
    EXPECT_EQ(rows[3]["name"], "Field master");
    for (const auto& row : rows) EXPECT_TRUE(row["running"]) << row;
    EXPECT_NE(port_of(rows[3]["detail"]), port_of(rows[1]["detail"]));
    // The new master's first poll reads the same seeded values as the first pair, with 4204 at
    // index 2.
    EXPECT_EQ(poll_event(backend, 4, 1)["values"][2], 4204);
}

// A device that takes requests and never answers: a write to it holds the manager lock until the
// master's timeout. It waits for its one master only so long, and no longer than it lives.
class SilentDevice {
  public:
    // Port 0 lets the system pick a free loopback port, which port_ reads back.
    SilentDevice() : acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {
        // Accepts the one connection and then never reads from it or writes to it.
        acceptor_.async_accept(peer_, [](boost::system::error_code) {});
        // run_for bounds the thread's life by kHangBound even if nothing stops the context.
        thread_ = std::thread([this] { context_.run_for(test::kHangBound); });
    }
    // Stopping the context makes run_for return, so the join cannot wait for the full bound.
    ~SilentDevice() {
        context_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // port_ is declared after acceptor_, so it is initialized once the acceptor is already bound.
    const std::uint16_t port_ = acceptor_.local_endpoint().port();
    boost::asio::ip::tcp::socket peer_{context_};
    std::thread thread_;
};

TEST(Commands, TheManagerLockServesCommandsInOrderWhileSerialPortsAnswerAtOnce) {
    Backend backend;
    SilentDevice device;
    const json def = {{"kind", "tcp_master"},  {"name", "slow"}, {"host", "127.0.0.1"},
                      {"port", device.port()}, {"unit_id", 1},   {"timeout_ms", 1500},
                      {"polls", json::array()}};
    const auto slow = backend.value("add_connection", {{"def", def}});
    ASSERT_EQ(backend.value("start_connection", {{"id", slow}}), nullptr);

    // This write waits the full 1500 ms timeout on the silent device, holding the manager lock all
    // that time.
    auto write = *backend.start(
        "write_value", {{"id", slow}, {"op", {{"op", "register"}, {"addr", 0}, {"value", 1}}}});
    // Each 100 ms pause makes the commands reach the lock in this order: write, map read, edit,
    // first add, second add.
    std::this_thread::sleep_for(100ms);
    auto map_before = *backend.start("get_slave_map", {{"id", 1}});
    std::this_thread::sleep_for(100ms);
    auto edit = *backend.start("set_slave_registers",
                               {{"id", 1}, {"table", "holding"}, {"start", 0}, {"values", {42}}});
    std::this_thread::sleep_for(100ms);
    auto first_add = *backend.start("add_connection", {{"def", def}});
    std::this_thread::sleep_for(100ms);
    auto second_add = *backend.start("add_connection", {{"def", def}});

    // list_serial_ports must answer within 2 s, well before the 1500 ms write has timed out, so it
    // does not wait on the manager lock.
    auto ports = *backend.start("list_serial_ports");
    ASSERT_EQ(ports.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(ports.get().ok);
    // The map read queued behind the write is still unanswered, and so is the write itself.
    EXPECT_EQ(map_before.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);

    for (auto* answer : {&write, &map_before, &edit, &first_add, &second_add}) {
        ASSERT_EQ(answer->wait_for(test::kHangBound), std::future_status::ready)
            << "a command was never answered";
    }
    const CommandAnswer written = write.get();
    EXPECT_FALSE(written.ok);  // the silent device never answers
    // The edit was queued behind the map read, so only the next read shows it.
    EXPECT_EQ(value_at(json::parse(map_before.get().text), "holding", 0), 253);
    EXPECT_TRUE(edit.get().ok);
    const auto first = json::parse(first_add.get().text);
    const auto second = json::parse(second_add.get().text);
    // The two adds were served in the order they were started, so the second gets the next id.
    EXPECT_EQ(second, first.get<std::uint64_t>() + 1);
    EXPECT_EQ(value_at(backend.value("get_slave_map", {{"id", 1}}), "holding", 0), 42);
}

}  // namespace
}  // namespace quelmar::shell
