#pragma once
// Handing an item to a bounded queue within a deadline without ever cancelling a waiting send:
// Boost 1.81's channels are not safe to cancel an operation on, so the item is offered with
// non-waiting sends, with short pauses while the queue has no room.

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::engine::sync {

enum class Offer {
    taken,
    // Nothing will ever take it (the receiver has gone, or the taker decided so).
    refused,
    // Still no room when the deadline came.
    timed_out,
};

// How long an offer waits before it tries a full queue again: long enough for the receiver to
// free many places, which are then filled in one go.
inline constexpr std::chrono::milliseconds OFFER_PAUSE{1};

// `try_once()` makes one non-waiting attempt and says taken, refused or, while there is no room,
// timed_out.
template <class TryOnce>
boost::asio::awaitable<Offer> offer_until(TryOnce try_once,
                                          std::chrono::steady_clock::time_point deadline) {
    std::optional<boost::asio::steady_timer> pause;
    for (;;) {
        const Offer offer = try_once();
        if (offer != Offer::timed_out) co_return offer;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) co_return Offer::timed_out;
        if (!pause) pause.emplace(co_await boost::asio::this_coro::executor);
        pause->expires_at(std::min(deadline, now + OFFER_PAUSE));
        co_await pause->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

// One non-waiting send of `item` to the queue of `sender`: timed_out while the queue has no room.
// The item stays with the caller unless it was taken.
template <class T>
Offer offer_now(const Sender<T>& sender, T& item) {
    if (sender.try_send_keeping(item)) return Offer::taken;
    return sender.receiver_gone() ? Offer::refused : Offer::timed_out;
}

// Offers `item` to the queue of `sender` until `deadline`; the item stays with the caller unless
// it was taken.
template <class T>
boost::asio::awaitable<Offer> send_until(const Sender<T>& sender, T& item,
                                         std::chrono::steady_clock::time_point deadline) {
    auto try_once = [&sender, &item] { return offer_now(sender, item); };
    co_return co_await offer_until(try_once, deadline);
}

}  // namespace quelmar::engine::sync
