#pragma once
// Runs one operation on the runtime and gives its result. An operation that outlives `bound` by
// far has hung: nothing else could end it, so the test process ends there with a message instead
// of waiting forever.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "quelmar/engine/runtime.hpp"

namespace quelmar::test {

template <typename T>
T finish_within(engine::Runtime& runtime, boost::asio::awaitable<T> operation,
                std::chrono::steady_clock::duration bound) {
    auto result =
        boost::asio::co_spawn(runtime.executor(), std::move(operation), boost::asio::use_future);
    if (result.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "the operation hung\n");
        std::abort();
    }
    return result.get();
}

}  // namespace quelmar::test
