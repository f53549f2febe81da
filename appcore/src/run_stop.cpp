#include "quelmar/app/run_stop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quelmar::app {

boost::asio::awaitable<void> StopReceiver::reached() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        if (const auto cut = requested()) {
            timer.expires_at(*cut);
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return;
        }
        // The sender gone without a stop: the actor's queue has closed too, and it ends once the
        // transaction in progress has ended by itself.
        if (!co_await watch_.changed()) {
            timer.expires_at(StopClock::time_point::max());
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }
}

std::pair<StopSender, StopReceiver> make_stop_signal() {
    auto [sender, receiver] =
        engine::sync::make_watch<std::optional<StopClock::time_point>>(std::nullopt);
    return {std::move(sender), StopReceiver(std::move(receiver))};
}

}  // namespace quelmar::app
