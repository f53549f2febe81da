#pragma once
// Bounded multi-producer, single-consumer queue with counted senders.
//
// Asio's channel discards its buffered items on close(), so the end of the stream is an end marker
// that the last sender to go appends after everything already queued: the receiver sees every item
// first and nullopt after them. The receiver's destruction closes the channel, which refuses every
// later send. Asio's close() leaves senders already waiting for room waiting; cancel() releases
// them, but only before close(), so both happen under one lock that every waiting send also takes
// to start: a send starts either before the release or on an already closed channel.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quelmar::engine::sync {

namespace detail {

template <typename T>
struct QueueState {
    // An empty optional is the end marker.
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       std::optional<T>)>;

    QueueState(boost::asio::any_io_executor executor, std::size_t capacity)
        : channel(std::move(executor), capacity) {}

    // Channel completions are always posted, never run inside these calls, so no handler can
    // come back for the lock while it is held.
    template <typename Handler>
    void start_send(std::optional<T> item, Handler&& handler) {
        std::lock_guard lock(mutex);
        channel.async_send(boost::system::error_code{}, std::move(item),
                           std::forward<Handler>(handler));
    }

    void close() {
        std::lock_guard lock(mutex);
        if (runtime_stopped()) return;
        channel.cancel();
        channel.close();
    }

    // Once the runtime has stopped, tasks are only being destroyed: waking a receiver or a
    // sender would hand completions to a context that is tearing its handlers down.
    bool runtime_stopped() {
        const auto* io =
            channel.get_executor().template target<boost::asio::io_context::executor_type>();
        return io && io->context().stopped();
    }

    Channel channel;
    std::mutex mutex;
    std::atomic<std::size_t> senders{0};
};

// What a receive started by Receiver::receive_until() brings, kept until it is taken.
template <typename T>
struct Waiting {
    explicit Waiting(const boost::asio::any_io_executor& executor) : wake(executor) {}

    boost::asio::steady_timer wake;
    bool outstanding = false;
    // Set once the receive completed: the item, or an empty optional for the end of the stream.
    std::optional<std::optional<T>> result;
};

}  // namespace detail

// The outcome of Receiver::receive_until(): the deadline passed, or an item, or (neither) the end
// of the stream.
template <typename T>
struct Received {
    bool timed_out = false;
    std::optional<T> item;
};

template <typename T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
        if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }
    // Senders of one queue are equal.
    friend bool operator==(const Sender& a, const Sender& b) { return a.state_ == b.state_; }

    // Never waits: false when the queue is full, the receiver has gone or this sender is empty.
    bool try_send(T item) const {
        if (!state_) return false;
        return state_->channel.try_send(boost::system::error_code{},
                                        std::optional<T>(std::move(item)));
    }

    // As try_send, but an item that does not go stays with the caller. (Asio's channel leaves its
    // arguments untouched when it refuses them.)
    bool try_send_keeping(T& item) const {
        if (!state_) return false;
        std::optional<T> slot(std::move(item));
        if (state_->channel.try_send(boost::system::error_code{}, std::move(slot))) return true;
        item = std::move(*slot);
        return false;
    }

    // True once the receiver has gone: no send can succeed any more.
    bool receiver_gone() const { return !state_ || !state_->channel.is_open(); }

    // Waits for room: false once the receiver has gone.
    boost::asio::awaitable<bool> send(T item) const {
        if (!state_) co_return false;
        auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
        auto [ec] =
            co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
                [](auto handler, std::shared_ptr<detail::QueueState<T>> state,
                   std::optional<T> item) {
                    state->start_send(std::move(item), std::move(handler));
                },
                token, state_, std::optional<T>(std::move(item)));
        co_return !ec;
    }

    // Drops this sender; the last one to go ends the stream after the items already queued.
    void reset() {
        auto state = std::move(state_);
        state_ = nullptr;
        if (!state) return;
        if (state->senders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (state->runtime_stopped()) return;
        // The marker may have to wait for room; nobody waits for it, and a closed channel (the
        // receiver has gone) completes it at once.
        state->start_send(std::optional<T>(), boost::asio::detached);
    }

  private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
            waiting_ = std::move(other.waiting_);
            ended_ = other.ended_;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item; nullopt once the last sender has gone and every queued item was taken. An
    // item already queued is taken without suspending: a receive that waits resumes through the
    // executor's scheduler, which on a pool wakes a worker for every item.
    boost::asio::awaitable<std::optional<T>> receive() {
        if (auto ready = try_receive()) co_return ready;
        if (!state_ || ended_) co_return std::nullopt;
        if (waiting_) {
            // A receive started by receive_until() is still outstanding and owns the next item.
            auto taken = co_await receive_until(std::chrono::steady_clock::time_point::max());
            co_return std::move(taken.item);
        }
        auto [ec, item] = co_await state_->channel.async_receive(
            boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec || !item) {
            ended_ = true;
            co_return std::nullopt;
        }
        co_return std::move(item);
    }

    // Waits for the next item until the deadline. An item that has already arrived is taken even
    // when the deadline has passed.
    //
    // Boost 1.81's channel is left unusable once a receive on it is cancelled, so this wait never
    // cancels one: the receive it starts stays outstanding across deadlines, and what it brings
    // is kept for the next call. Its completion is delivered to the calling coroutine's executor,
    // which must therefore run one handler at a time (a strand).
    boost::asio::awaitable<Received<T>> receive_until(
        std::chrono::steady_clock::time_point deadline) {
        if (!state_ || ended_) co_return Received<T>{};
        auto executor = co_await boost::asio::this_coro::executor;
        if (!waiting_) waiting_ = std::make_shared<detail::Waiting<T>>(executor);
        auto waiting = waiting_;
        if (!waiting->result && !waiting->outstanding) {
            waiting->outstanding = true;
            state_->channel.async_receive(boost::asio::bind_executor(
                executor, [waiting](boost::system::error_code ec, std::optional<T> item) {
                    waiting->outstanding = false;
                    waiting->result.emplace(ec ? std::nullopt : std::move(item));
                    waiting->wake.cancel();
                }));
        }
        while (!waiting->result) {
            if (std::chrono::steady_clock::now() >= deadline) co_return Received<T>{true, {}};
            waiting->wake.expires_at(deadline);
            co_await waiting->wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        std::optional<T> item = std::move(*waiting->result);
        waiting->result.reset();
        if (!item) ended_ = true;
        co_return Received<T>{false, std::move(item)};
    }

    // Never waits: the item queued now, if any; nullopt when none is queued or the stream ended.
    std::optional<T> try_receive() {
        if (!state_ || ended_) return std::nullopt;
        if (waiting_ && waiting_->result) {
            std::optional<T> item = std::move(*waiting_->result);
            waiting_->result.reset();
            if (!item) ended_ = true;
            return item;
        }
        if (waiting_ && waiting_->outstanding) return std::nullopt;
        std::optional<T> taken;
        state_->channel.try_receive([&](boost::system::error_code ec, std::optional<T> item) {
            if (ec || !item) {
                ended_ = true;
            } else {
                taken = std::move(item);
            }
        });
        return taken;
    }

    // True once the end of the stream has been seen by receive() or try_receive().
    bool ended() const { return ended_; }

  private:
    void close() {
        if (state_) state_->close();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
    std::shared_ptr<detail::Waiting<T>> waiting_;
    bool ended_ = false;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_queue(boost::asio::any_io_executor executor,
                                             std::size_t capacity) {
    auto state = std::make_shared<detail::QueueState<T>>(std::move(executor), capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quelmar::engine::sync
