#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <memory>

#include "quelmar/app/manager.hpp"
#include "quelmar/engine/sync/async_mutex.hpp"

namespace quelmar::shell {

// The application's one connection table behind the manager lock, which every command but
// list_serial_ports takes and which serves its waiters in the order they asked.
struct AppState {
    AppState(const boost::asio::any_io_executor& executor,
             std::unique_ptr<app::ConnectionManager> connections)
        : arrivals(boost::asio::make_strand(executor)), manager(std::move(connections)) {}

    // Commands start here one after another, in the order they arrived, and each runs without
    // suspending until it asks for the lock: so they ask for it in that order too.
    boost::asio::strand<boost::asio::any_io_executor> arrivals;
    engine::sync::AsyncMutex lock;
    std::unique_ptr<app::ConnectionManager> manager;
};

}  // namespace quelmar::shell
