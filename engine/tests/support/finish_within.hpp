#pragma once
// Bounded waits of a test on work it has started: an operation on the runtime, a future. Work that
// outlives its bound by far has hung: nothing else could end it, and it may still use the test's
// objects, so neither returning nor unwinding past them is safe. The test fails there, naming what
// hung and where, and the process ends instead of waiting for CTest's timeout, which names nothing.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <source_location>
#include <string_view>

#include "quelmar/engine/runtime.hpp"

namespace quelmar::test {

// Far beyond what any wait takes on a loaded machine (two cores, sanitizers): reached only by
// work that will never end.
inline constexpr std::chrono::seconds kHangBound{60};

[[noreturn]] inline void end_hung_test(std::string_view what,
                                       std::chrono::steady_clock::duration bound,
                                       const std::source_location& where) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << what << " hung: not done after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() << " ms";
    std::fflush(stdout);
    std::abort();
}

// The result of `result`, which must be ready within `bound`.
template <typename T>
T get_within(std::future<T>& result, std::chrono::steady_clock::duration bound,
             std::string_view what,
             const std::source_location& where = std::source_location::current()) {
    if (result.wait_for(bound) != std::future_status::ready) end_hung_test(what, bound, where);
    return result.get();
}

// Runs one operation on the runtime and gives its result, which must come within `bound`.
template <typename T>
T finish_within(engine::Runtime& runtime, boost::asio::awaitable<T> operation,
                std::chrono::steady_clock::duration bound, std::string_view what = "the operation",
                const std::source_location& where = std::source_location::current()) {
    auto result =
        boost::asio::co_spawn(runtime.executor(), std::move(operation), boost::asio::use_future);
    return get_within(result, bound, what, where);
}

}  // namespace quelmar::test
