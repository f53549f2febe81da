// Devices that misbehave as field devices do, met through the commands as the page calls them.
// Whatever a device does, its master's polls go on failing one by one with the device's error,
// list_connections answers at once meanwhile, a write answers, and a stop answers within the
// connection's timeout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "command_fixture.hpp"
#include "support/misbehaving_tcp_devices.hpp"
#include "support/pty_pair.hpp"

namespace quelmar::shell {
namespace {

using nlohmann::json;
using testing::Backend;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Each connection definition gets this response timeout, and the bounds below are built from it: a
// write must answer within 2 × 500 + 1500 = 2500 ms, and a stop within 500 + 1000 = 1500 ms.
constexpr int timeout_ms = 500;
// Room for a loaded machine; a master that hangs misses these by far.
constexpr auto list_bound = 250ms;
// Added to the write bound on top of two full timeouts.
constexpr auto slack = 1500ms;

// Once the far end of the RTU line is closed, a poll or write may report either text, and both are
// accepted.
const Texts line_gone = {"connection closed by device",
                         "I/O error: Input/output error (os error 5)"};
const std::string timed_out =
    "timeout \u2014 no response (check IP/port, firewall, and whether the device allows another "
    "connection)";

// One enabled read of one holding register at address 0, repeated every 300 ms, so failures keep
// coming while use_failing_master waits for four of them.
json master_polls() {
    return json::parse(R"([{"id":1,"name":"p","function":"read_holding","start":0,"qty":1,
        "interval_ms":300,"enabled":true}])");
}

// Truncates to whole milliseconds on the steady clock, so wall-clock changes do not skew the
// bounds.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Asks list_connections again and again on a thread of its own, keeping the longest wait.
class Lister {
  public:
    // The thread starts inside the initializer and uses done_ and longest_. They are declared
    // before thread_, so they are already built when it runs. Each round times one
    // list_connections call, keeps the maximum and pauses 20 ms.
    explicit Lister(Backend& backend)
        : thread_([this, &backend] {
              while (!done_) {
                  const auto asked = std::chrono::steady_clock::now();
                  EXPECT_TRUE(backend.call("list_connections").ok);
                  // Only the lister's thread writes longest_, so a load followed by a store is
                  // enough to keep the maximum.
                  longest_ = std::max(longest_.load(), since(asked));
                  std::this_thread::sleep_for(20ms);
              }
          }) {}

    // Must run before the Lister is destroyed: a std::thread that is still joinable calls
    // std::terminate in its destructor. join waits for any call still in progress, so that call's
    // time is counted.
    std::chrono::milliseconds finish() {
        done_ = true;
        thread_.join();
        return longest_;
    }

  private:
    std::atomic<bool> done_ = false;
    std::atomic<std::chrono::milliseconds> longest_{0ms};
    std::thread thread_;
};

// What the user does with a master whose device misbehaves; `failures` are the texts its polls
// and writes may fail with.
void use_failing_master(Backend& backend, const json& def, const Texts& failures) {
    // add_connection answers with the new connection's id, and every later command and event check
    // uses it.
    const std::uint64_t id = backend.value("add_connection", {{"def", def}});
    const CommandAnswer started = backend.call("start_connection", {{"id", id}});
    ASSERT_TRUE(started.ok) << started.text;

    // Matches only failed polls of this connection, so events from other connections cannot fill
    // the count.
    const auto failed_poll = [id](const json& e) {
        return e["type"] == "poll" && e["conn"] == id && e["outcome"]["status"] == "error";
    };
    Lister lister(backend);
    // The lister runs while polls fail, so its longest wait measures list_connections during the
    // failures.
    const bool polls_fail = backend.page().wait_for_count(failed_poll, 4, 15s);
    // The lister is stopped before the ASSERT below. A failing ASSERT returns early, and returning
    // with the thread still joinable would terminate the process.
    const auto longest_list = lister.finish();
    ASSERT_TRUE(polls_fail) << "the polls stopped coming";
    // Every failed poll seen so far must carry one of the expected texts, not only the first four.
    for (const json& e : backend.page().all(failed_poll)) {
        EXPECT_THAT(failures, ::testing::Contains(e["outcome"]["text"].get<std::string>()));
    }
    EXPECT_LT(longest_list, list_bound);

    auto asked = std::chrono::steady_clock::now();
    // Writes 1 to register 0 on the failing device. The write must fail with an expected text and
    // answer within 2500 ms.
    const CommandAnswer write = backend.call(
        "write_value", {{"id", id}, {"op", {{"op", "register"}, {"addr", 0}, {"value", 1}}}});
    EXPECT_FALSE(write.ok);
    EXPECT_THAT(failures, ::testing::Contains(write.text));
    EXPECT_LT(since(asked), 2 * std::chrono::milliseconds(timeout_ms) + slack);

    asked = std::chrono::steady_clock::now();
    // The stop must answer within 1500 ms even while a request is still waiting on the device.
    EXPECT_TRUE(backend.call("stop_connection", {{"id", id}}).ok);
    EXPECT_LT(since(asked), std::chrono::milliseconds(timeout_ms) + 1s);
    // After the stop, the connection is still listed, with running false.
    const json rows = backend.value("list_connections");
    const auto row =
        std::find_if(rows.begin(), rows.end(), [id](const json& r) { return r["id"] == id; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ((*row)["running"], false);
}

// Each parameter supplies the device's script and the texts its failures may have.
class MisbehavingTcpDevice : public ::testing::TestWithParam<quelmar::test::Misbehaviour> {};

TEST_P(MisbehavingTcpDevice, PollsFailOneByOneAndEveryCommandAnswers) {
    quelmar::test::ScriptedTcpDevice device(GetParam().script);
    Backend backend;
    json def = {{"kind", "tcp_master"},   {"name", "field"}, {"host", "127.0.0.1"},
                {"port", device.port()},  {"unit_id", 1},    {"timeout_ms", timeout_ms},
                {"polls", master_polls()}};
    use_failing_master(backend, def, GetParam().failures);
}

using quelmar::test::Bytes;

// Names each instance after its parameter, so a failure shows which misbehaviour caused it.
INSTANTIATE_TEST_SUITE_P(Devices, MisbehavingTcpDevice,
                         ::testing::ValuesIn(quelmar::test::misbehaving_tcp_devices()),
                         [](const ::testing::TestParamInfo<quelmar::test::Misbehaviour>& info) {
                             return std::string(info.param.name);
                         });

// device plays the far end of the pseudo-terminal on its own thread until stop is set. PrintTo
// gives gtest the case's name instead of a byte dump.
struct RtuCase {
    const char* name;
    std::function<void(quelmar::test::PtyPair&, const std::atomic<bool>& stop)> device;
    Texts failures;
    friend void PrintTo(const RtuCase& c, std::ostream* os) { *os << c.name; }
};

class MisbehavingRtuDevice : public ::testing::TestWithParam<RtuCase> {};

TEST_P(MisbehavingRtuDevice, PollsFailOneByOneAndEveryCommandAnswers) {
    quelmar::test::PtyPair line;
    std::atomic<bool> stop = false;
    // The device thread starts before the Backend. The Backend lives in the inner scope, so it is
    // destroyed while the device still runs, and only then are stop set and the thread joined.
    std::thread device([&] { GetParam().device(line, stop); });
    {
        Backend backend;
        json def = {{"kind", "rtu_master"},   {"name", "field"}, {"port", line.path()},
                    {"baud", 9600},           {"data_bits", 8},  {"parity", "none"},
                    {"stop_bits", 1},         {"unit_id", 1},    {"timeout_ms", timeout_ms},
                    {"polls", master_polls()}};
        use_failing_master(backend, def, GetParam().failures);
    }
    stop = true;
    device.join();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MisbehavingRtuDevice,
    ::testing::Values(RtuCase{"LineVanishes",
                              [](quelmar::test::PtyPair& line, const std::atomic<bool>& stop) {
                                  // Until the program opens the line, reads end at once with
                                  // nothing.
                                  while (!stop && line.read(8, 100ms).size() < 8) {
                                      std::this_thread::sleep_for(10ms);
                                  }
                                  // The device end is closed only after a request has been seen,
                                  // so the program already has the line open when it vanishes.
                                  line.close_device();
                              },
                              line_gone},
                      RtuCase{"NeverAnswers",
                              [](quelmar::test::PtyPair& line, const std::atomic<bool>& stop) {
                                  // Reads and discards requests without ever replying. The loop
                                  // sleeps only when a read brought nothing, so it keeps draining
                                  // while requests arrive.
                                  while (!stop) {
                                      if (line.read(8, 100ms).empty())
                                          std::this_thread::sleep_for(10ms);
                                  }
                              },
                              {timed_out}},
                      RtuCase{"StreamsGarbage",
                              [](quelmar::test::PtyPair& line, const std::atomic<bool>& stop) {
                                  // Sends blocks of 256 bytes of 0xAA again and again until stop
                                  // is set.
                                  line.stream_until(stop, Bytes(256, 0xAA));
                              },
                              {"framing error: RTU frame too short: 3 bytes (minimum 4)"}}),
    [](const ::testing::TestParamInfo<RtuCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmar::shell
