#pragma once
// A watch cell: one sender stores values, one receiver waits for the value to change. A send
// with no receiver left does nothing; dropping the sender ends the receiver's waiting.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "quelmar/engine/sync/wait_list.hpp"

namespace quelmar::engine::sync {

namespace detail {

template <typename T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    void wake_all(std::unique_lock<std::mutex>& lock) {
        auto all = waiters.take_all();
        lock.unlock();
        for (auto& handler : all) resume(std::move(handler));
    }

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool sender_gone = false;
    bool receiver_gone = false;
    WaitList<NoTag> waiters{mutex};
};

}  // namespace detail

template <typename T>
class WatchSender {
  public:
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { reset(); }

    // Stores the value and wakes the receiver; false (and nothing stored) once it has gone.
    bool send(T value) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_gone) return false;
        state_->value = std::move(value);
        ++state_->version;
        state_->wake_all(lock);
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_gone;
    }

    void reset() {
        auto state = std::move(state_);
        state_ = nullptr;
        if (!state) return;
        std::unique_lock lock(state->mutex);
        state->sender_gone = true;
        state->wake_all(lock);
    }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
  public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
        : state_(std::move(state)) {}
    WatchReceiver(WatchReceiver&&) noexcept = default;
    WatchReceiver& operator=(WatchReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
            seen_ = other.seen_;
        }
        return *this;
    }
    ~WatchReceiver() { reset(); }

    // True when a value was sent since this receiver last looked; false once the sender has gone
    // with nothing new. Can be cancelled (operation_aborted), e.g. as one side of `||`; a cancelled
    // wait has not looked, so the change it may have seen is still news to the next.
    boost::asio::awaitable<bool> changed() {
        auto state = state_;
        if (!state) co_return false;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (state->version != seen_) {
                    seen_ = state->version;
                    co_return true;
                }
                if (state->sender_gone) co_return false;
            }
            const auto seen = seen_;
            auto enqueue = [state, seen](detail::WaitHandler handler) {
                std::unique_lock lock(state->mutex);
                if (state->version != seen || state->sender_gone) {
                    lock.unlock();
                    detail::resume(std::move(handler));
                    return;
                }
                state->waiters.push(std::move(handler), {});
            };
            co_await detail::suspend(std::move(enqueue));
            co_await detail::throw_if_cancelled();
        }
    }

    T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void reset() {
        auto state = std::move(state_);
        state_ = nullptr;
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
    }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace quelmar::engine::sync
