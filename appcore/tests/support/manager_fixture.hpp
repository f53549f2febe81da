#pragma once
// A connection manager on a real runtime, with the test holding the page's end of the UI-event
// queue, and short-hands for the definitions the tests add.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../../../engine/tests/support/finish_within.hpp"
#include "quelmar/app/manager.hpp"
#include "quelmar/engine/runtime.hpp"
#include "support/ui_event_print.hpp"

namespace quelmar::app::test {

using namespace std::chrono_literals;

inline PollDef read_poll(std::uint64_t id, PollFunction function, std::uint16_t start,
                         std::uint16_t qty, std::uint64_t interval_ms, bool enabled = true) {
    return PollDef{id, "poll " + std::to_string(id), function, start, qty, interval_ms, enabled};
}

inline TcpSlave tcp_slave(std::string host, std::uint16_t port, MapDef map = {},
                          std::optional<std::uint8_t> unit = std::nullopt) {
    return TcpSlave{"slave", std::move(host), port, unit, std::move(map)};
}

inline TcpMaster tcp_master(std::string host, std::uint16_t port, std::vector<PollDef> polls = {},
                            std::uint64_t timeout_ms = 1000, std::uint8_t unit = 1) {
    return TcpMaster{"master", std::move(host), port, unit, timeout_ms, std::move(polls)};
}

class ManagerTest : public testing::Test {
  protected:
    ManagerTest() {
        auto [tx, rx] = engine::sync::make_queue<UiEvent>(rt.executor(), UI_EVENT_QUEUE_CAPACITY,
                                                          UI_EVENT_QUEUE_ALLOWANCE);
        ui_rx.emplace(std::move(rx));
        manager = std::make_unique<ConnectionManager>(rt.executor(), std::move(tx));
    }

    // Tasks left running when the runtime goes would be torn down half-way: stop every
    // connection the ordinary way, then wait until the last task holding a queue sender (a
    // slave's client whose peer is closing, the converter) has ended, which ends the UI stream.
    ~ManagerTest() override {
        for (const auto& row : manager->list()) (void)run(manager->stop(row.id));
        manager.reset();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!ui_rx->ended() && std::chrono::steady_clock::now() < deadline) {
            if (!ui_rx->try_receive()) std::this_thread::sleep_for(1ms);
        }
    }

    // Runs one operation on the runtime, as a command holding the manager lock would.
    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        // Through an optional: the runtime hands results over in a default-constructed slot.
        auto wrapped =
            [](boost::asio::awaitable<T> op) -> boost::asio::awaitable<std::optional<T>> {
            co_return co_await std::move(op);
        };
        return *quelmar::test::finish_within(rt, wrapped(std::move(operation)),
                                             quelmar::test::kHangBound, "a manager operation");
    }

    // Every UI event that arrives until `last` matches one (included) or `timeout` passes.
    std::vector<UiEvent> events_until(const std::function<bool(const UiEvent&)>& last,
                                      std::chrono::milliseconds timeout = 5s) {
        std::vector<UiEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto e = ui_rx->try_receive()) {
                events.push_back(std::move(*e));
                if (last(events.back())) return events;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        ADD_FAILURE() << "the awaited event did not come";
        return events;
    }

    // Every UI event queued already or arriving within `wait`.
    std::vector<UiEvent> events_for(std::chrono::milliseconds wait) {
        std::vector<UiEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto e = ui_rx->try_receive()) {
                events.push_back(std::move(*e));
            } else if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            } else {
                return events;
            }
        }
    }

    static std::function<bool(const UiEvent&)> is_state(std::uint64_t conn, std::string text) {
        return [conn, text](const UiEvent& e) {
            return e == UiEvent(UiEvent::ConnState{conn, text});
        };
    }

    engine::Runtime rt{4};
    std::optional<engine::sync::Receiver<UiEvent>> ui_rx;
    std::unique_ptr<ConnectionManager> manager;
};

}  // namespace quelmar::app::test
