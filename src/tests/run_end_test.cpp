// A stop, a remove or a load ends a master's run when it answers, whatever the page and the
// device do: the page behind on its events (the UI-event queue full), a device that never
// answers, a timeout of any size, a busy machine. Everything the run made until then reaches the
// page once it has room, in order and before anything of a later run; nothing made after it does.
// Commands reach the manager lock in the order they were called.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "command_fixture.hpp"
#include "support/one_busy_core.hpp"
#include "support/page_runs.hpp"
#include "support/pty_pair.hpp"
#include "support/recording_tcp_device.hpp"
#include "support/scripted_tcp_device.hpp"
#include "support/unprivileged_child.hpp"

namespace quelmar::shell {
namespace {

using nlohmann::json;
using quelmar::test::RecordingTcpDevice;
using testing::Backend;
using testing::frames;
using testing::is_state;
using testing::OneBusyCore;
using testing::RecordingPage;
using testing::runs_of;
using testing::whole_run;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The masters here time out after a second, which is also how long a stop lets the transaction
// in progress run; a command that ends a run answers within that and one more second.
constexpr auto kTransactionBound = 1s;
constexpr auto kStopBound = kTransactionBound + 1s;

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

std::function<bool(const json&)> state_of(std::uint64_t id, std::string prefix) {
    return [id, prefix](const json& e) { return e["conn"] == id && is_state(e, prefix); };
}

bool is_traffic(const json& event) {
    return event["type"] == "traffic";
}

// What the page receives of `id` once it takes its events again and has drained the queue: the
// count has stopped growing for a while.
std::vector<json> drained(Backend& backend, std::uint64_t id) {
    backend.page().stall(false);
    const auto give_up = Clock::now() + 30s;
    std::size_t seen = 0;
    for (;;) {
        std::this_thread::sleep_for(700ms);
        auto events = backend.page().all(of(id));
        if (events.size() == seen) return events;
        if (Clock::now() > give_up) {
            ADD_FAILURE() << "events of connection " << id << " keep coming: " << events.size();
            return events;
        }
        seen = events.size();
    }
}

// The page falls behind while a master polls back to back, until the queue is full and the actor
// waits for room, which the device sees as its requests stopping: the master's id.
std::uint64_t master_behind_the_page(Backend& backend, const RecordingTcpDevice& device) {
    backend.page().stall(true);
    const std::uint64_t id = backend.value(
        "add_connection", {{"def", master_def(device.port(), kTransactionBound / 1ms)}});
    EXPECT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
    const auto give_up = Clock::now() + 20s;
    std::size_t seen = 0;
    do {
        seen = device.requests().size();
        std::this_thread::sleep_for(300ms);
    } while ((seen == 0 || device.requests().size() != seen) && Clock::now() < give_up);
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(device.requests().size(), seen) << "the master never came to wait for the page";
    return id;
}

// A command that ends a run. `id_stays`: the id is still in the table afterwards, stopped, so it
// can be started again.
struct Ending {
    const char* command;
    bool id_stays;
};

void PrintTo(const Ending& ending, std::ostream* os) {
    *os << ending.command;
}

json ending_args(Backend& backend, std::string_view command, std::uint64_t id) {
    // The load reads back the document saved while the master ran: the id returns, stopped.
    if (command == "load_workspace") return {{"json", backend.value("save_workspace")}};
    return {{"id", id}};
}

class EndingCommand : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingCommand, EndsTheRunWhenItAnswersAndThePageGetsAllOfItOnceItHasRoom) {
    RecordingTcpDevice device;
    Backend backend;
    const std::uint64_t id = master_behind_the_page(backend, device);
    const json args = ending_args(backend, GetParam().command, id);

    const auto asked = Clock::now();
    const CommandAnswer ended = backend.call(GetParam().command, args);
    const auto answered = Clock::now();
    ASSERT_TRUE(ended.ok) << ended.text;
    EXPECT_LT(answered - asked, kStopBound);

    // The transport was closed before the answer: the device sees the connection go at once, and
    // nothing more reaches it.
    EXPECT_TRUE(device.wait_until_all_closed(500ms));
    EXPECT_LT(device.last_close(), answered + 100ms);
    const auto requests = device.requests();
    for (const auto& request : requests) EXPECT_LT(request.at, answered);

    // A new run, started while the page is still behind, comes after the whole of the old one.
    if (GetParam().id_stays) {
        ASSERT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
        backend.page().stall(false);
        ASSERT_TRUE(backend.page().wait_for_count(state_of(id, "connected to"), 2, 20s));
        ASSERT_TRUE(backend.call("stop_connection", {{"id", id}}).ok);
        EXPECT_EQ(device.most_open(), 1);
    }
    const auto events = drained(backend, id);
    const auto runs = runs_of(events);
    ASSERT_EQ(runs.size(), GetParam().id_stays ? 2u : 1u);
    for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_TRUE(whole_run(runs, k));
    // Every request that reached the device was reported, and so was its transaction's outcome,
    // the last one included (whole_run pairs them).
    EXPECT_EQ(frames(runs[0].events, "request"), requests.size());
    // Nothing more comes, however long the page listens.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(backend.page().all(of(id)).size(), events.size());
}

INSTANTIATE_TEST_SUITE_P(Commands, EndingCommand,
                         ::testing::Values(Ending{"stop_connection", true},
                                           Ending{"remove_connection", false},
                                           Ending{"load_workspace", true}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.command);
                         });

// The page falls behind and catches up again, over and over, for as long as the object lives.
class PageInBursts {
  public:
    PageInBursts(RecordingPage& page, std::chrono::milliseconds behind,
                 std::chrono::milliseconds keeping_up)
        : page_(page), thread_([this, behind, keeping_up] {
              while (!done_) {
                  page_.stall(true);
                  std::this_thread::sleep_for(behind);
                  page_.stall(false);
                  std::this_thread::sleep_for(keeping_up);
              }
          }) {}
    PageInBursts(const PageInBursts&) = delete;
    PageInBursts& operator=(const PageInBursts&) = delete;
    ~PageInBursts() {
        done_ = true;
        thread_.join();
    }

  private:
    RecordingPage& page_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

struct Loading {
    const char* name;
    bool one_busy_core;
    bool page_in_bursts;
};

void PrintTo(const Loading& loading, std::ostream* os) {
    *os << loading.name;
}

class ManyRuns : public ::testing::TestWithParam<Loading> {};

// Short runs of a master polling a device that answers, one after another on the same id: each
// reaches the page whole, and all of it before anything of the next run.
TEST_P(ManyRuns, EachRunReachesThePageWholeBeforeTheNextBegins) {
    constexpr int kRuns = 150;
    std::optional<OneBusyCore> busy;
    if (GetParam().one_busy_core) busy.emplace(4);
    RecordingTcpDevice device;
    Backend backend;
    const std::uint64_t id = backend.value(
        "add_connection", {{"def", master_def(device.port(), kTransactionBound / 1ms, 1)}});
    {
        std::optional<PageInBursts> bursts;
        // A second behind is long enough for a master polling every millisecond to fill the
        // queue, so that runs end while their events wait for room.
        if (GetParam().page_in_bursts) bursts.emplace(backend.page(), 1000ms, 200ms);
        for (int run = 1; run <= kRuns; ++run) {
            const CommandAnswer started = backend.call("start_connection", {{"id", id}});
            ASSERT_TRUE(started.ok) << "run " << run << ": " << started.text;
            std::this_thread::sleep_for(std::chrono::milliseconds(run % 7 * 3));
            const auto asked = Clock::now();
            const CommandAnswer stopped = backend.call("stop_connection", {{"id", id}});
            ASSERT_TRUE(stopped.ok) << "run " << run << ": " << stopped.text;
            EXPECT_LT(Clock::now() - asked, kStopBound) << "run " << run;
        }
    }
    backend.page().stall(false);
    EXPECT_TRUE(backend.page().wait_for_count(state_of(id, "stopped"), kRuns, 60s));
    const auto runs = runs_of(drained(backend, id));
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(kRuns));
    std::size_t requests = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        EXPECT_TRUE(whole_run(runs, k));
        requests += frames(runs[k].events, "request");
    }
    // Not one request that reached the device went unreported.
    EXPECT_TRUE(device.wait_until_all_closed(1s));
    EXPECT_EQ(requests, device.requests().size());
    EXPECT_EQ(device.accepted(), kRuns);
    EXPECT_EQ(device.most_open(), 1);
}

INSTANTIATE_TEST_SUITE_P(Runs, ManyRuns,
                         ::testing::Values(Loading{"PageKeepingUpOnOneBusyCore", true, false},
                                           Loading{"PageFallingBehindInBursts", false, true}),
                         [](const ::testing::TestParamInfo<Loading>& info) {
                             return std::string(info.param.name);
                         });

// A device that streams frames of a transaction the master never asked for, as fast as it can,
// while the stop cuts the transaction short and the page is behind: the run's frames go past the
// page's full queue only as far as its allowance, the rest are dropped, so the queue stays within
// a fixed bound however fast the device sends. The run's own outcome and "stopped" still reach
// the page, and a restart's events come after them.
TEST(RunEnd, AStreamingDeviceCannotGrowThePagesQueuePastItsAllowanceDuringAStop) {
    // A bound of two seconds leaves the first transaction in progress when the stop comes.
    constexpr auto transaction_bound = 2s;
    // The outcome the actor holds when the stop comes, the one of the transaction the stop cuts,
    // and "stopped".
    constexpr std::size_t actor_events = 3;
    constexpr std::size_t bound =
        app::UI_EVENT_QUEUE_CAPACITY + app::UI_EVENT_QUEUE_ALLOWANCE + actor_events;
    std::atomic<int> connection = 0;
    quelmar::test::ScriptedTcpDevice device(
        [&connection](quelmar::test::DeviceLink& link) {
            if (connection++ > 0) {
                for (auto request = link.read_frame(); !request.empty();
                     request = link.read_frame()) {
                    link.send(quelmar::test::answer(request));
                }
                return;
            }
            const auto request = link.read_frame();
            if (request.empty()) return;
            const auto transaction = static_cast<std::uint16_t>((request[0] << 8 | request[1]) + 1);
            const auto stale = quelmar::test::answer(request, 0, transaction);
            quelmar::test::Bytes frames;
            for (int i = 0; i < 4096; ++i) frames.insert(frames.end(), stale.begin(), stale.end());
            link.stream(frames);
        },
        2);
    Backend backend;
    backend.page().stall(true);
    const std::uint64_t id = backend.value(
        "add_connection", {{"def", master_def(device.port(), transaction_bound / 1ms, 300)}});
    ASSERT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
    const auto give_up = Clock::now() + 10s;
    while (backend.queued_for_the_page() < app::UI_EVENT_QUEUE_CAPACITY && Clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(backend.queued_for_the_page(), app::UI_EVENT_QUEUE_CAPACITY)
        << "the device's frames never filled the page's queue";

    const auto asked = Clock::now();
    ASSERT_TRUE(backend.call("stop_connection", {{"id", id}}).ok);
    EXPECT_LT(Clock::now() - asked, transaction_bound + 1s);
    // The page takes nothing meanwhile, so the queue holds the most it ever held.
    EXPECT_LE(backend.queued_for_the_page(), bound);
    ASSERT_TRUE(backend.call("start_connection", {{"id", id}}).ok);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(backend.queued_for_the_page(), bound);

    backend.page().stall(false);
    ASSERT_TRUE(backend.page().wait_for_count(state_of(id, "connected to"), 2, 20s));
    ASSERT_TRUE(backend.call("stop_connection", {{"id", id}}).ok);
    const auto runs = runs_of(drained(backend, id));
    ASSERT_EQ(runs.size(), 2u);
    std::vector<json> outcomes;
    std::copy_if(runs[0].events.begin(), runs[0].events.end(), std::back_inserter(outcomes),
                 testing::from_the_actor);
    ASSERT_GE(outcomes.size(), 2u) << testing::shape(runs[0].events);
    EXPECT_TRUE(is_state(outcomes.back(), "stopped"));
    outcomes.pop_back();
    for (const json& poll : outcomes) EXPECT_EQ(poll["outcome"]["status"], "error") << poll;
    EXPECT_TRUE(whole_run(runs, 1));
}

// A write carried out while the page has no room is answered by its deadline, and its result is
// not lost: the page gets it once it has room, before the run's "stopped".
TEST(RunEnd, AWriteDoneWhileThePageIsBehindReachesItLater) {
    RecordingTcpDevice device;
    Backend backend;
    master_behind_the_page(backend, device);
    json def = master_def(device.port(), kTransactionBound / 1ms);
    def["polls"] = json::array();
    const std::uint64_t id = backend.value("add_connection", {{"def", def}});
    ASSERT_TRUE(backend.call("start_connection", {{"id", id}}).ok);

    const auto asked = Clock::now();
    const CommandAnswer write =
        backend.call("write_value", {{"id", id}, {"op", register_write(40)}});
    EXPECT_TRUE(write.ok) << write.text;
    // The write may begin as late as one transaction and a second after the call, then has its
    // own transaction; the answer comes at most a second after that.
    EXPECT_LT(Clock::now() - asked, 2 * kTransactionBound + 2s);
    ASSERT_TRUE(backend.call("stop_connection", {{"id", id}}).ok);
    ASSERT_EQ(device.writes().size(), 1u);

    auto events = drained(backend, id);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), state_of(id, "connected to")), 1);
    EXPECT_EQ(frames(events, "request"), 1u);
    EXPECT_EQ(frames(events, "response"), 1u);
    std::erase_if(events, [](const json& e) { return is_traffic(e) || is_state(e, "connected"); });
    EXPECT_THAT(
        events,
        ::testing::ElementsAre(
            json{{"type", "write_result"}, {"conn", id}, {"ok", true}, {"text", "write accepted"}},
            json{{"type", "conn_state"}, {"conn", id}, {"state", "stopped"}}));
}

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
        // The poll in progress was cut short and reported as a timeout before "stopped", which
        // was queued by the answer and reaches the page a moment later.
        const auto stopped_event = [id](const json& e) {
            return e["conn"] == id && e["type"] == "conn_state" && e["state"] == "stopped";
        };
        EXPECT_TRUE(backend.page().wait_for_count(stopped_event, 1, 10s));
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
