/*
 * Builds the shell's starting state around one UI-event queue. Its sender goes into a new
 * connection manager, which is seeded with a demo slave and a master aimed at the slave's bound
 * port. Its receiver feeds a coroutine that passes each event to the page. setup_step blocks the
 * main thread until the seeding is done, then spawns the forwarder detached on the runtime's
 * executor. The forwarder keeps a reference to the page, so the page must outlive it.
 */
#include "core/startup.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>

#include "core/demo_pair.hpp"

namespace quelmar::shell {

boost::asio::awaitable<std::optional<std::string>> seed_demo_pair(app::ConnectionManager& manager) {
    const std::uint64_t slave = manager.add(demo_slave_def());
    if (auto started = co_await manager.start(slave); !started) co_return started.error();
    // Read only after a successful start: the master below is given this port, so it polls
    // wherever the slave actually bound.
    const auto bound = manager.bound_addr(slave);
    if (!bound) co_return std::string("demo slave failed to bind");
    const std::uint64_t master = manager.add(demo_master_def(bound->port()));
    if (auto started = co_await manager.start(master); !started) co_return started.error();
    co_return std::nullopt;
}

boost::asio::awaitable<std::unique_ptr<app::ConnectionManager>> seed_demo_connections(
    engine::sync::Sender<app::UiEvent> ui_events) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto manager = std::make_unique<app::ConnectionManager>(executor, std::move(ui_events));
    if (auto error = co_await seed_demo_pair(*manager)) {
        // Nobody may be reading standard error; a failed write changes nothing.
        fmt::print(stderr, "demo seed failed: {}\n", *error);
        std::fflush(stderr);
    }
    co_return manager;
}

boost::asio::awaitable<void> ui_event_forwarder(PageEvents& page,
                                                engine::sync::Receiver<app::UiEvent> ui_events) {
    while (auto event = co_await ui_events.receive()) {
        try {
            co_await page.emit("ui-event", app::ui_event_to_json(*event));
        } catch (const std::exception&) {
            // The event is lost to the page; the ones after it are not.
        }
    }
}

std::shared_ptr<AppState> setup_step(engine::Runtime& runtime, PageEvents& page) {
    auto [sender, receiver] = engine::sync::make_queue<app::UiEvent>(
        runtime.executor(), app::UI_EVENT_QUEUE_CAPACITY, app::UI_EVENT_QUEUE_ALLOWANCE);
    // block_on finishes the seeding before AppState exists, and the manager now holds the queue's
    // only sender, which keeps the forwarder's receive loop going.
    auto state = std::make_shared<AppState>(
        runtime.executor(), runtime.block_on(seed_demo_connections(std::move(sender))));
    boost::asio::co_spawn(runtime.executor(), ui_event_forwarder(page, std::move(receiver)),
                          boost::asio::detached);
    return state;
}

}  // namespace quelmar::shell
