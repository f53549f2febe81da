// The event path from the engine to the page: engine records turned into UI events and written
// as compact JSON, the form in which the forwarder hands them to the page. Measured on one core,
// first the conversion and writing alone, then through both bounded queues and the converter
// task on a single-threaded runtime, for a mix of typical records.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "quelmar/app/event_converter.hpp"
#include "quelmar/app/ui_event.hpp"

namespace {

using namespace quelmar;
using Clock = std::chrono::steady_clock;

constexpr double target_per_second = 500'000;

// What a busy master and slave report: requests and responses of eight registers, a full-size
// frame now and then, and a state text.
std::vector<engine::EngineEvent> record_mix() {
    std::vector<std::uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06,
                                      0x01, 0x03, 0x00, 0x00, 0x00, 0x08};
    std::vector<std::uint8_t> response{0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x01, 0x03, 0x10};
    response.resize(25, 0x5A);
    std::vector<std::uint8_t> large(260, 0xC3);
    std::vector<engine::EngineEvent> mix;
    for (int i = 0; i < 8; ++i) {
        mix.push_back(engine::Traffic{2, engine::Direction::Tx, request, "request"});
        mix.push_back(engine::Traffic{2, engine::Direction::Rx, response, "response"});
    }
    mix.push_back(engine::Traffic{1, engine::Direction::Tx, large, "response"});
    mix.push_back(engine::State{1, "client connected: 127.0.0.1:50312"});
    return mix;
}

void report(const char* what, std::size_t events, Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    const double rate = static_cast<double>(events) / seconds;
    std::printf("%-44s %12.0f events/s   %5.2fx the 500,000/s target\n", what, rate,
                rate / target_per_second);
}

// Conversion and JSON writing alone: the work each event costs wherever it runs.
void convert_and_write(std::size_t rounds) {
    const auto mix = record_mix();
    std::string json;
    std::size_t bytes = 0;
    const auto started = Clock::now();
    for (std::size_t r = 0; r < rounds; ++r) {
        for (const auto& record : mix) {
            app::UiEvent event = app::to_ui_event(record);
            json.clear();
            app::write_ui_event(json, event);
            bytes += json.size();
        }
    }
    report("record -> UI event -> compact JSON", rounds * mix.size(), Clock::now() - started);
    if (bytes == 0) std::puts("nothing written");
}

// The whole path on one thread: engine sink -> engine queue -> converter -> UI queue -> a
// forwarder that writes each event as JSON.
void through_queues(std::size_t rounds) {
    boost::asio::io_context context(1);
    auto executor = context.get_executor();
    auto [ui_tx, ui_rx] = engine::sync::make_queue<app::UiEvent>(executor, 1024);
    auto [engine_tx, engine_rx] =
        engine::sync::make_queue<engine::EngineEvent>(executor, app::ENGINE_EVENT_QUEUE_CAPACITY);
    boost::asio::co_spawn(executor,
                          app::convert_engine_events(std::move(engine_rx), std::move(ui_tx)),
                          boost::asio::detached);
    const auto mix = record_mix();
    boost::asio::co_spawn(
        executor,
        [](engine::sync::Sender<engine::EngineEvent> tx, std::vector<engine::EngineEvent> mix,
           std::size_t rounds) -> boost::asio::awaitable<void> {
            // Reports without waiting, as engine tasks do; a full queue only makes the producer
            // step aside until the converter has made room.
            for (std::size_t r = 0; r < rounds; ++r) {
                for (const auto& record : mix) {
                    while (!tx.try_send(record)) {
                        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                                   boost::asio::use_awaitable);
                    }
                }
            }
        }(std::move(engine_tx), mix, rounds),
        boost::asio::detached);
    std::size_t received = 0;
    boost::asio::co_spawn(
        executor,
        [](engine::sync::Receiver<app::UiEvent> rx,
           std::size_t& received) -> boost::asio::awaitable<void> {
            std::string json;
            while (auto event = co_await rx.receive()) {
                json.clear();
                app::write_ui_event(json, *event);
                ++received;
            }
        }(std::move(ui_rx), received),
        boost::asio::detached);
    const auto started = Clock::now();
    context.run();
    report("through both queues and the converter", received, Clock::now() - started);
}

}  // namespace

int main() {
    std::printf("event path, one core\n");
    convert_and_write(200'000);
    through_queues(50'000);
    return 0;
}
