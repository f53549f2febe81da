#pragma once
// A one-shot reply: one value, sent once, awaited by one receiver. A sender dropped unsent gives
// the receiver nullopt, so a waiting caller always learns the outcome.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quelmar/engine/sync/wait_list.hpp"

namespace quelmar::engine::sync {

namespace detail {

template <typename T>
struct OneshotState {
    void finish(std::unique_lock<std::mutex>& lock) {
        done = true;
        auto all = waiters.take_all();
        lock.unlock();
        for (auto& handler : all) resume(std::move(handler));
    }

    std::mutex mutex;
    std::optional<T> value;
    bool done = false;
    bool receiver_gone = false;
    WaitList<NoTag> waiters{mutex};
};

}  // namespace detail

template <typename T>
class OneshotSender {
  public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { reset(); }

    // Uses the sender up; false when the receiver has gone (the value is dropped).
    bool send(T value) {
        auto state = std::move(state_);
        state_ = nullptr;
        if (!state) return false;
        std::unique_lock lock(state->mutex);
        const bool taken = !state->receiver_gone;
        if (taken) state->value = std::move(value);
        state->finish(lock);
        return taken;
    }

    void reset() {
        auto state = std::move(state_);
        state_ = nullptr;
        if (!state) return;
        std::unique_lock lock(state->mutex);
        state->finish(lock);
    }

  private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
  public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    // The value, or nullopt when the sender went without sending. Take it once; a receive that is
    // cancelled (operation_aborted) takes nothing, even when the value had come.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto state = state_;
        auto enqueue = [state](detail::WaitHandler handler) {
            std::unique_lock lock(state->mutex);
            if (state->done) {
                lock.unlock();
                detail::resume(std::move(handler));
                return;
            }
            state->waiters.push(std::move(handler), {});
        };
        co_await detail::suspend(std::move(enqueue));
        co_await detail::throw_if_cancelled();
        std::lock_guard lock(state->mutex);
        co_return std::exchange(state->value, std::nullopt);
    }

  private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace quelmar::engine::sync
