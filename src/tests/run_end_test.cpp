// A stop, a remove or a load ends a master's run when it answers, whatever the page and the
// device do: the page behind on its events (the UI-event queue full), a device that never
// answers, a timeout of any size. Commands reach the manager lock in the order they were called.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <limits>
#include <thread>

#include "command_fixture.hpp"
#include "support/pty_pair.hpp"
#include "support/recording_tcp_device.hpp"
#include "support/unprivileged_child.hpp"

namespace quelmar::shell {
namespace {

using nlohmann::json;
using quelmar::test::RecordingTcpDevice;
using testing::Backend;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

json master_def(std::uint16_t port, std::uint64_t timeout_ms, std::uint64_t interval_ms = 0) {
    return {{"kind", "tcp_master"},
            {"name", "field"},
            {"host", "127.0.0.1"},
            {"port", port},
            {"unit_id", 1},
            {"timeout_ms", timeout_ms},
            {"polls", json::parse(R"([{"id":1,"name":"p","function":"read_holding","start":0,
                "qty":1,"enabled":true,"interval_ms":)" +
                                  std::to_string(interval_ms) + "}]")}};
}

json register_write(std::uint16_t addr) {
    return {{"op", "register"}, {"addr", addr}, {"value", 7}};
}

std::function<bool(const json&)> of(std::uint64_t id) {
    return [id](const json& e) { return e["conn"] == id; };
}

// What the page receives of `id`, a run that has ended, once it takes its events again and has
// drained the queue.
std::vector<json> drained(Backend& backend, std::uint64_t id) {
    backend.page().stall(false);
    std::size_t seen = 0;
    for (;;) {
        std::this_thread::sleep_for(700ms);
        const auto events = backend.page().all(of(id));
        if (events.size() == seen) return events;
        seen = events.size();
    }
}

// The page falls behind while a master polls back to back, so the queue fills and the actor
// waits for room: the master's id.
std::uint64_t master_behind_the_page(Backend& backend, const RecordingTcpDevice& device) {
    backend.page().stall(true);
    const std::uint64_t id =
        backend.value("add_connection", {{"def", master_def(device.port(), 1000)}});
    EXPECT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
    std::this_thread::sleep_for(1500ms);
    return id;
}

struct Ending {
    const char* command;
    json args;
};

class EndingCommand : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingCommand, EndsTheRunWhenItAnswersWhileThePageIsBehind) {
    RecordingTcpDevice device;
    Backend backend;
    const std::uint64_t id = master_behind_the_page(backend, device);

    json args = GetParam().args;
    if (args.contains("id")) args["id"] = id;
    const auto asked = Clock::now();
    const CommandAnswer ended = backend.call(GetParam().command, args);
    const auto answered = Clock::now();
    ASSERT_TRUE(ended.ok) << ended.text;
    EXPECT_LT(answered - asked, 1s + 1s + 500ms);

    // The transport was closed before the answer: the device sees the connection go at once, and
    // nothing more reaches it.
    EXPECT_TRUE(device.wait_until_all_closed(500ms));
    EXPECT_LT(device.last_close(), answered + 100ms);
    for (const auto& request : device.requests()) EXPECT_LT(request.at, answered);
    // The page gets what was queued before the run ended, and never anything after it: at most a
    // queue's worth, and nothing more however long it listens.
    const auto events = drained(backend, id);
    EXPECT_LE(events.size(), app::UI_EVENT_QUEUE_CAPACITY + 1);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(backend.page().all(of(id)).size(), events.size());
    // At most one run per id: a new start is the only connection the device then has.
    if (std::string(GetParam().command) == "stop_connection") {
        ASSERT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
        EXPECT_TRUE(backend.call("stop_connection", {{"id", id}}).ok);
        EXPECT_EQ(device.most_open(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EndingCommand,
    ::testing::Values(Ending{"stop_connection", {{"id", 0}}},
                      Ending{"remove_connection", {{"id", 0}}},
                      Ending{"load_workspace", {{"json", R"({"version":1,"connections":[]})"}}}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.command); });

// A write that the actor cannot come to (it waits for room on the page's queue) is answered as
// failed within its bound and then never reaches the device, also once the page catches up.
TEST(RunEnd, AWriteAnsweredAsFailedIsNeverSent) {
    RecordingTcpDevice device;
    Backend backend;
    const std::uint64_t id = master_behind_the_page(backend, device);

    const auto asked = Clock::now();
    const CommandAnswer write =
        backend.call("write_value", {{"id", id}, {"op", register_write(40)}});
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.text, "no response from master actor");
    EXPECT_LT(Clock::now() - asked, 2 * 1s + 1s + 500ms);

    backend.page().stall(false);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(device.writes().empty()) << device.writes().size() << " writes reached the device";
    // The actor itself is fine: the next write, with the page keeping up, goes through.
    EXPECT_TRUE(backend.call("write_value", {{"id", id}, {"op", register_write(41)}}).ok);
    ASSERT_EQ(device.writes().size(), 1u);
    EXPECT_EQ(device.writes()[0].address, 41);
}

// Against a device that never answers, a timeout of any size keeps no command waiting for more
// than a few seconds, nor the commands queued behind it.
TEST(RunEnd, HugeTimeoutsBoundEveryCommand) {
    for (std::uint64_t timeout_ms :
         {std::uint64_t{1'000'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(timeout_ms);
        RecordingTcpDevice device(true);
        Backend backend;
        const std::uint64_t id =
            backend.value("add_connection", {{"def", master_def(device.port(), timeout_ms)}});
        ASSERT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
        while (device.requests().empty()) std::this_thread::sleep_for(5ms);

        const auto asked = Clock::now();
        auto write = backend.start("write_value", {{"id", id}, {"op", register_write(40)}});
        auto listed = backend.start("list_connections");
        auto stopped = backend.start("stop_connection", {{"id", id}});
        ASSERT_EQ(write->wait_for(20s), std::future_status::ready);
        EXPECT_EQ(write->get().text, "no response from master actor");
        EXPECT_LT(Clock::now() - asked, 5s + 1s + 1s);
        ASSERT_EQ(listed->wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(listed->get().ok);
        ASSERT_EQ(stopped->wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(stopped->get().ok);
        EXPECT_LT(Clock::now() - asked, 2 * (5s + 1s) + 1s);
        EXPECT_TRUE(device.wait_until_all_closed(500ms));
        EXPECT_TRUE(device.writes().empty());
        // The poll in progress was cut short and reported as a timeout before "stopped".
        const auto events = backend.page().all(of(id));
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(),
                  (json{{"type", "conn_state"}, {"conn", id}, {"state", "stopped"}}));
        EXPECT_EQ(events[events.size() - 2]["outcome"]["text"],
                  "timeout \u2014 no response (check IP/port, firewall, and whether the device "
                  "allows another connection)");
    }
}

// Commands fired one after another without waiting take the lock in that order: ids are handed
// out in the order of the calls, and start/stop pairs never leave two runs of one master.
TEST(RunEnd, CommandsTakeTheLockInTheOrderTheyArrived) {
    RecordingTcpDevice device;
    Backend backend;
    std::vector<std::future<CommandAnswer>> adds;
    for (int i = 0; i < 400; ++i) {
        adds.push_back(*backend.start("add_connection", {{"def", master_def(device.port(), 500)}}));
    }
    std::vector<std::uint64_t> ids;
    for (auto& add : adds) ids.push_back(std::stoull(add.get().text));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.back() - ids.front(), ids.size() - 1);

    const std::uint64_t id = ids.front();
    std::vector<std::future<CommandAnswer>> pairs;
    for (int i = 0; i < 30; ++i) {
        pairs.push_back(*backend.start("start_connection", {{"id", id}}));
        pairs.push_back(*backend.start("stop_connection", {{"id", id}}));
    }
    for (auto& answer : pairs) {
        const CommandAnswer a = answer.get();
        EXPECT_TRUE(a.ok) << a.text;
    }
    EXPECT_EQ(device.accepted(), 30);
    EXPECT_EQ(device.most_open(), 1);
}

// The serial line's exclusive access ends with the run: an ordinary user, whom the line would
// otherwise refuse, starts a stopped RTU master again.
TEST(RunEnd, AnRtuMasterStartsAgainAfterAStopWithoutRoot) {
    quelmar::test::PtyPair line;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(line.path().c_str(), quelmar::test::kNobody, quelmar::test::kNobody), 0);
    }
    const json def = {{"kind", "rtu_master"},  {"name", "line"}, {"port", line.path()},
                      {"baud", 9600},          {"data_bits", 8}, {"parity", "none"},
                      {"stop_bits", 1},        {"unit_id", 1},   {"timeout_ms", 200},
                      {"polls", json::array()}};
    const std::string report = quelmar::test::run_unprivileged([&def]() -> std::string {
        Backend backend;
        const auto added = backend.call("add_connection", {{"def", def}});
        if (!added.ok) return "add_connection: " + added.text;
        const json id = json::parse(added.text);
        for (const char* step :
             {"start_connection", "stop_connection", "start_connection", "stop_connection"}) {
            const CommandAnswer answer = backend.call(step, {{"id", id}});
            if (!answer.ok) return std::string(step) + ": " + answer.text;
        }
        return "";
    });
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace quelmar::shell
