#pragma once
// Bounded multi-producer, single-consumer queue with counted senders.
//
// The stream ends when the last sender goes: the receiver still gets every queued item first, and
// nullopt after them. The receiver's going refuses every later send.
//
// A wait, for an item or for room, parks its coroutine on a timer of its own that expires at the
// wait's deadline; whoever brings what it waits for settles the wait under the queue's lock and
// cancels the timer to wake it early. Nothing is retried on a clock, and a timer's pending wait
// belongs to the runtime, so a coroutine parked here when the runtime goes is torn down with it.
//
// Each send says how it may go in (a SendGate): only while there is room, which is what a send
// without a gate does; at once past the capacity, but only into the queue's allowance beyond it;
// at once, however full the queue; or not at all. The gate is asked under the
// queue's lock when the send starts, whenever room comes, and when recheck() is called after
// something it looks at has changed.

#include <algorithm>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quelmar::engine::sync {

using QueueClock = std::chrono::steady_clock;

// How a send that may wait ended.
enum class Offer {
    taken,
    // Nothing will ever take it: the receiver has gone, or its gate shut.
    refused,
    // Still no room when the deadline came; the item stays with the caller.
    timed_out,
    // Its gate asked it to step aside for now; the item stays with the caller.
    withdrawn,
    // Its gate let it past the capacity only into the allowance, and that was taken: the item
    // stays with the caller.
    no_room,
};

enum class Admission {
    // Only while the queue holds fewer items than its capacity.
    bounded,
    // At once while the queue holds fewer items than its capacity and its allowance together;
    // beyond that, not at all (no_room).
    within_allowance,
    past_bound,
    refused,
    // Not now: a waiting send ends withdrawn, for its caller to do something else first.
    withdraw,
};

class SendGate {
  public:
    virtual Admission admission() const = 0;

  protected:
    ~SendGate() = default;
};

namespace detail {

// Parks the calling coroutine on `timer` until `deadline`, unless `enroll`, run under `mutex`,
// settles the wait at once (returns false). Whoever settles an enrolled wait cancels the timer.
//
// A plain function rather than a coroutine, and callers pass a named lambda: g++ 12 destroys a
// coroutine's by-value lambda argument twice when it is built inside the co_await expression.
// The timer's error code says nothing the settled wait does not: it is dropped.
template <typename Enroll>
auto park(std::mutex& mutex, boost::asio::steady_timer& timer, QueueClock::time_point deadline,
          Enroll enroll) {
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    return boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [&mutex, &timer, deadline](auto handler, Enroll enroll) {
            std::unique_lock lock(mutex);
            if (enroll()) {
                timer.expires_at(deadline);
                timer.async_wait(std::move(handler));
                return;
            }
            lock.unlock();
            auto executor = boost::asio::get_associated_executor(handler, timer.get_executor());
            boost::asio::post(executor, [handler = std::move(handler)]() mutable {
                std::move(handler)(boost::system::error_code{});
            });
        },
        token, std::move(enroll));
}

template <typename T>
struct QueueState {
    // A send waiting for room; lives in the sending coroutine's frame.
    struct WaitingSend {
        T* item;
        const SendGate* gate;
        boost::asio::steady_timer* timer;
        std::optional<Offer> outcome;
    };
    // The receiver waiting for an item; lives in the receiving coroutine's frame.
    struct WaitingReceive {
        boost::asio::steady_timer* timer;
    };

    QueueState(boost::asio::any_io_executor executor, std::size_t capacity, std::size_t allowance)
        : executor(std::move(executor)), capacity(capacity), allowance(allowance) {}

    // With the lock held: puts `item` in as `gate` allows; nullopt when it must wait for room.
    std::optional<Offer> admit(T& item, const SendGate* gate) {
        const Admission admission = gate ? gate->admission() : Admission::bounded;
        if (receiver_gone || admission == Admission::refused) return Offer::refused;
        if (admission == Admission::withdraw) return Offer::withdrawn;
        if (admission == Admission::bounded && items.size() >= capacity) return std::nullopt;
        if (admission == Admission::within_allowance && items.size() >= capacity + allowance) {
            return Offer::no_room;
        }
        items.push_back(std::move(item));
        wake_receiver();
        return Offer::taken;
    }

    // With the lock held.
    void wake_receiver() {
        if (!receiving) return;
        receiving->timer->cancel();
        receiving = nullptr;
    }

    // With the lock held: settles and wakes a waiting send.
    void settle(typename std::list<WaitingSend*>::iterator it, Offer outcome) {
        WaitingSend* send = *it;
        sending.erase(it);
        send->outcome = outcome;
        send->timer->cancel();
    }

    // With the lock held: waiting sends that may go in now do, in the order they came.
    void admit_waiting() {
        for (auto it = sending.begin(); it != sending.end();) {
            auto next = std::next(it);
            if (auto outcome = admit(*(*it)->item, (*it)->gate)) settle(it, *outcome);
            it = next;
        }
    }

    // With the lock held: the oldest item that `wanted` accepts, letting waiting sends into the
    // room it leaves.
    template <typename Wanted>
    std::optional<T> take(Wanted wanted) {
        auto it = std::find_if(items.begin(), items.end(), wanted);
        if (it == items.end()) return std::nullopt;
        std::optional<T> item(std::move(*it));
        items.erase(it);
        admit_waiting();
        return item;
    }
    std::optional<T> take() {
        return take([](const T&) { return true; });
    }

    // Every waiting send is refused; the items are handed to the caller to drop outside the lock.
    std::deque<T> close() {
        std::lock_guard lock(mutex);
        receiver_gone = true;
        while (!sending.empty()) settle(sending.begin(), Offer::refused);
        return std::exchange(items, {});
    }

    void sender_gone() {
        std::lock_guard lock(mutex);
        senders_gone = true;
        wake_receiver();
    }

    const boost::asio::any_io_executor executor;
    const std::size_t capacity;
    const std::size_t allowance;
    std::atomic<std::size_t> senders{0};
    std::mutex mutex;
    std::deque<T> items;
    bool senders_gone = false;
    bool receiver_gone = false;
    std::list<WaitingSend*> sending;
    WaitingReceive* receiving = nullptr;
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
    bool try_send(T item) const { return try_send_keeping(item); }

    // As try_send, but an item that does not go stays with the caller.
    bool try_send_keeping(T& item) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->admit(item, nullptr) == Offer::taken;
    }

    // How many items are queued now.
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    // True once the receiver has gone: no send can succeed any more.
    bool receiver_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

    // Waits for room: false once the receiver has gone.
    boost::asio::awaitable<bool> send(T item) const {
        co_return co_await send_until(item, QueueClock::time_point::max()) == Offer::taken;
    }

    // Puts `item` in as `gate` allows (no gate: only while there is room), waiting no later than
    // `deadline`. The item stays with the caller unless it was taken.
    boost::asio::awaitable<Offer> send_until(T& item, QueueClock::time_point deadline,
                                             const SendGate* gate = nullptr) const {
        auto state = state_;
        if (!state) co_return Offer::refused;
        {
            std::lock_guard lock(state->mutex);
            if (auto outcome = state->admit(item, gate)) co_return *outcome;
        }
        boost::asio::steady_timer timer(state->executor);
        typename detail::QueueState<T>::WaitingSend waiting{&item, gate, &timer, std::nullopt};
        // A coroutine torn down while it waits leaves the queue first.
        struct Leave {
            detail::QueueState<T>& state;
            typename detail::QueueState<T>::WaitingSend& waiting;
            ~Leave() {
                std::lock_guard lock(state.mutex);
                if (!waiting.outcome) state.sending.remove(&waiting);
            }
        } leave{*state, waiting};
        auto enroll = [&] {
            if (auto outcome = state->admit(item, gate)) {
                waiting.outcome = outcome;
                return false;
            }
            if (QueueClock::now() >= deadline) {
                waiting.outcome = Offer::timed_out;
                return false;
            }
            state->sending.push_back(&waiting);
            return true;
        };
        co_await detail::park(state->mutex, timer, deadline, std::move(enroll));
        std::lock_guard lock(state->mutex);
        if (!waiting.outcome) {
            // The deadline came, or the waiting coroutine was cancelled: the item was not taken.
            state->sending.remove(&waiting);
            waiting.outcome = Offer::timed_out;
        }
        co_return *waiting.outcome;
    }

    // Asks every waiting send's gate again, after something that gate looks at has changed.
    void recheck() const {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->admit_waiting();
    }

    // Drops this sender; the last one to go ends the stream after the items already queued.
    void reset() {
        auto state = std::move(state_);
        state_ = nullptr;
        if (!state) return;
        if (state->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) state->sender_gone();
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
            ended_ = other.ended_;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item; nullopt once the last sender has gone and every queued item was taken.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto received = co_await receive_until(QueueClock::time_point::max());
        co_return std::move(received.item);
    }

    // Waits for the next item until the deadline. An item that has already arrived is taken even
    // when the deadline has passed.
    boost::asio::awaitable<Received<T>> receive_until(QueueClock::time_point deadline) {
        if (auto ready = try_receive()) co_return Received<T>{false, std::move(ready)};
        auto state = state_;
        if (!state || ended_) co_return Received<T>{};
        boost::asio::steady_timer timer(state->executor);
        typename detail::QueueState<T>::WaitingReceive waiting{&timer};
        std::optional<T> item;
        bool timed_out = false;
        struct Leave {
            detail::QueueState<T>& state;
            typename detail::QueueState<T>::WaitingReceive& waiting;
            ~Leave() {
                std::lock_guard lock(state.mutex);
                if (state.receiving == &waiting) state.receiving = nullptr;
            }
        } leave{*state, waiting};
        for (;;) {
            // Settles the wait under the lock: an item, the end, or the deadline.
            auto enroll = [&] {
                if (state->receiving == &waiting) state->receiving = nullptr;
                if ((item = state->take())) return false;
                if (state->senders_gone) {
                    ended_ = true;
                    return false;
                }
                if (QueueClock::now() >= deadline) {
                    timed_out = true;
                    return false;
                }
                state->receiving = &waiting;
                return true;
            };
            co_await detail::park(state->mutex, timer, deadline, std::move(enroll));
            if (item || ended_ || timed_out) break;
        }
        co_return Received<T>{timed_out, std::move(item)};
    }

    // Never waits: the item queued now, if any; nullopt when none is queued or the stream ended.
    std::optional<T> try_receive() {
        if (!state_ || ended_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        std::optional<T> item = state_->take();
        if (!item && state_->senders_gone) ended_ = true;
        return item;
    }

    // Never waits: the oldest item queued now that `wanted` accepts, ahead of the others. Items of
    // one kind keep their order among themselves.
    template <typename Wanted>
    std::optional<T> try_receive_if(Wanted wanted) {
        if (!state_ || ended_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return state_->take(wanted);
    }

    // True once the end of the stream has been seen.
    bool ended() const { return ended_; }

  private:
    void close() {
        if (!state_) return;
        // Dropped here, outside the queue's lock: an item's own destructor may wake someone.
        std::deque<T> dropped = state_->close();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
    bool ended_ = false;
};

// `allowance`: how many items sends admitted within_allowance may put in beyond the capacity.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_queue(boost::asio::any_io_executor executor,
                                             std::size_t capacity, std::size_t allowance = 0) {
    auto state = std::make_shared<detail::QueueState<T>>(std::move(executor), capacity, allowance);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quelmar::engine::sync
