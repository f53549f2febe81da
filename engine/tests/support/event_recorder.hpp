#pragma once
// Collects what an engine task reports, one batch per step of a test, as short readable lines.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quelmar/engine/events.hpp"
#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/sync/queue.hpp"
#include "quelmar/engine/transport.hpp"
#include "support/finish_within.hpp"

namespace quelmar::test {

// Bytes as the traffic log shows them: "00 01 ff".
inline std::string hex(std::span<const std::uint8_t> bytes) {
    return fmt::format("{:02x}", fmt::join(bytes, " "));
}

// "tx request: 00 01 ..." for traffic, "state: text" for a state change.
inline std::string describe(const engine::EngineEvent& event) {
    if (const auto* s = std::get_if<engine::State>(&event)) return "state: " + s->text;
    const auto& t = std::get<engine::Traffic>(event);
    return fmt::format("{} {}: {}", t.dir == engine::Direction::Tx ? "tx" : "rx", t.note,
                       hex(t.bytes));
}

// "response: <debug text>", "no response" or "error: <text>".
inline std::string describe(const engine::TransactionResult& result) {
    if (const auto* r = std::get_if<modbus::Response>(&result)) {
        return "response: " + r->debug_text();
    }
    if (std::holds_alternative<engine::NoResponse>(result)) return "no response";
    return "error: " + std::get<engine::TransportError>(result).text();
}

class EventRecorder {
  public:
    explicit EventRecorder(engine::Runtime& runtime) : runtime_(runtime) {}

    // A sink for the next step.
    engine::EventSink sink() {
        auto [tx, rx] = engine::sync::make_queue<engine::EngineEvent>(runtime_.executor(), 1024);
        receiver_.emplace(std::move(rx));
        return engine::EventSink{std::move(tx)};
    }

    // Everything reported through `in_use` (the sink last handed out), which is replaced by a
    // fresh one for the next step. The step's records are all in once every copy of its sink has
    // gone; a copy kept for ever fails the test with nothing taken.
    std::vector<std::string> take(engine::EventSink& in_use) {
        auto receiver = std::move(*receiver_);
        in_use = sink();
        auto lines = boost::asio::co_spawn(runtime_.executor(), drain(std::move(receiver)),
                                           boost::asio::use_future);
        if (lines.wait_for(kHangBound) != std::future_status::ready) {
            ADD_FAILURE() << "a copy of the step's event sink was never dropped";
            return {};
        }
        return lines.get();
    }

  private:
    static boost::asio::awaitable<std::vector<std::string>> drain(
        engine::sync::Receiver<engine::EngineEvent> receiver) {
        std::vector<std::string> lines;
        while (auto event = co_await receiver.receive()) lines.push_back(describe(*event));
        co_return lines;
    }

    engine::Runtime& runtime_;
    std::optional<engine::sync::Receiver<engine::EngineEvent>> receiver_;
};

}  // namespace quelmar::test
