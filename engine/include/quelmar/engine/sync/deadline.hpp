#pragma once
// Waiting for an operation no longer than a deadline. The operation must report its failures as
// values (as_tuple, an optional): one that throws counts as not finished, so the wait lasts until
// the deadline.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace quelmar::engine::sync {

namespace detail {

template <typename T>
inline constexpr bool is_variant = false;
template <typename... Ts>
inline constexpr bool is_variant<std::variant<Ts...>> = true;

template <typename T>
boost::asio::awaitable<std::optional<T>> race(std::chrono::steady_clock::time_point deadline,
                                              boost::asio::awaitable<T> operation) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    auto first = co_await (std::move(operation) || std::move(expiry));
    if (first.index() != 0) co_return std::nullopt;
    co_return std::optional<T>(std::move(std::get<0>(first)));
}

inline boost::asio::awaitable<bool> race(std::chrono::steady_clock::time_point deadline,
                                         boost::asio::awaitable<void> operation) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto expiry = timer.async_wait(boost::asio::use_awaitable);
    auto first = co_await (std::move(operation) || std::move(expiry));
    co_return first.index() == 0;
}

}  // namespace detail

// Boost 1.81's `||` emits cancellation into the losing side's slot from the thread where the
// winner finished, while the resuming thread clears that slot: the two must never run at once, so
// every race runs on a strand of its own, whatever executor the caller is on.

// The operation's result, or nullopt when the deadline came first; the operation is then
// cancelled.
template <typename T>
boost::asio::awaitable<std::optional<T>> until(std::chrono::steady_clock::time_point deadline,
                                               boost::asio::awaitable<T> operation) {
    // `||` widens a variant result by the timer's alternative instead of nesting it.
    static_assert(!detail::is_variant<T>, "wrap a variant result before racing it");
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    auto racing = detail::race(deadline, std::move(operation));
    co_return co_await boost::asio::co_spawn(strand, std::move(racing), boost::asio::use_awaitable);
}

// True when the operation finished before the deadline; it is cancelled otherwise.
inline boost::asio::awaitable<bool> until(std::chrono::steady_clock::time_point deadline,
                                          boost::asio::awaitable<void> operation) {
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    auto racing = detail::race(deadline, std::move(operation));
    co_return co_await boost::asio::co_spawn(strand, std::move(racing), boost::asio::use_awaitable);
}

}  // namespace quelmar::engine::sync
