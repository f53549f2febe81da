#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/page_events.hpp"
#include "quelmar/app/ui_event.hpp"
#include "quelmar/engine/runtime.hpp"
#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::shell {

// Adds and starts the demo slave, then a master polling it on the port it got. The first error
// ends the seeding and is the result; what was added before it stays.
boost::asio::awaitable<std::optional<std::string>> seed_demo_pair(app::ConnectionManager& manager);

// The manager every start begins with, seeded with the demo pair. Never fails: a seeding error
// is written to standard error and the manager is returned with whatever was added.
boost::asio::awaitable<std::unique_ptr<app::ConnectionManager>> seed_demo_connections(
    engine::sync::Sender<app::UiEvent> ui_events);

// Hands every UiEvent to the page as "ui-event" until every sender has gone. An event the page
// cannot take is skipped.
boost::asio::awaitable<void> ui_event_forwarder(PageEvents& page,
                                                engine::sync::Receiver<app::UiEvent> ui_events);

// The shell's setup step: the UI-event queue, the seeded manager (the main thread waits for it)
// and the forwarder, which runs on its own from then on.
std::shared_ptr<AppState> setup_step(engine::Runtime& runtime, PageEvents& page);

}  // namespace quelmar::shell
