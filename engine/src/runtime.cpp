/*
 * Runs one io_context on a pool of threads; the work guard keeps them running while idle, until
 * stop() lets them return and joins them.
 */
#include "quelmar/engine/runtime.hpp"

#include <algorithm>

namespace quelmar::engine {

Runtime::Runtime(std::size_t threads) : work_(context_.get_executor()) {
    // Zero asks for one thread per hardware thread, and at least two are always started.
    if (threads == 0) threads = std::thread::hardware_concurrency();
    threads = std::max<std::size_t>(threads, 2);
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

}  // namespace quelmar::engine
