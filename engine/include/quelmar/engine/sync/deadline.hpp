#pragma once
// Waiting for an operation no longer than a deadline. The operation must report its failures as
// values (as_tuple, an optional): one that throws counts as not finished, so the wait lasts until
// the deadline.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

namespace quelmar::engine::sync {

// The operation's result, or nullopt when the deadline came first; the operation is then
// cancelled.
template <typename T>
boost::asio::awaitable<std::optional<T>> until(std::chrono::steady_clock::time_point deadline,
                                               boost::asio::awaitable<T> operation) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    auto first = co_await (std::move(operation) || std::move(expiry));
    if (first.index() != 0) co_return std::nullopt;
    co_return std::optional<T>(std::move(std::get<0>(first)));
}

// True when the operation finished before the deadline; it is cancelled otherwise.
inline boost::asio::awaitable<bool> until(std::chrono::steady_clock::time_point deadline,
                                          boost::asio::awaitable<void> operation) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    auto first = co_await (std::move(operation) || std::move(expiry));
    co_return first.index() == 0;
}

}  // namespace quelmar::engine::sync
