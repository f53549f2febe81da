#pragma once
#include <memory>

#include "quelmar/app/manager.hpp"
#include "quelmar/engine/sync/async_mutex.hpp"

namespace quelmar::shell {

// The application's one connection table behind the manager lock, which every command but
// list_serial_ports takes and which serves its waiters in the order they asked.
struct AppState {
    explicit AppState(std::unique_ptr<app::ConnectionManager> connections)
        : manager(std::move(connections)) {}

    engine::sync::AsyncMutex lock;
    std::unique_ptr<app::ConnectionManager> manager;
};

}  // namespace quelmar::shell
