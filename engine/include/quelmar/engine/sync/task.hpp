#pragma once
// A started task and a way to wait for its end. A task that ends by an exception has ended too:
// the exception is dropped, so joining never throws on the task's behalf.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "quelmar/engine/sync/wait_list.hpp"

namespace quelmar::engine::sync {

namespace detail {

struct TaskState {
    std::mutex mutex;
    bool ended = false;
    WaitList<NoTag> joiners{mutex};
};

}  // namespace detail

class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    bool ended() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

    // Any number of joiners, from any thread; returns at once for an ended task.
    boost::asio::awaitable<void> join() const {
        auto state = state_;
        if (!state) co_return;
        auto enqueue = [state](detail::WaitHandler handler) {
            std::unique_lock lock(state->mutex);
            if (state->ended) {
                lock.unlock();
                detail::resume(std::move(handler));
                return;
            }
            state->joiners.push(std::move(handler), {});
        };
        co_await detail::suspend(std::move(enqueue));
    }

  private:
    std::shared_ptr<detail::TaskState> state_;
};

template <typename Executor>
TaskHandle spawn_task(const Executor& executor, boost::asio::awaitable<void> task) {
    auto state = std::make_shared<detail::TaskState>();
    boost::asio::co_spawn(executor, std::move(task), [state](std::exception_ptr) {
        std::unique_lock lock(state->mutex);
        state->ended = true;
        auto all = state->joiners.take_all();
        lock.unlock();
        for (auto& handler : all) detail::resume(std::move(handler));
    });
    return TaskHandle(state);
}

}  // namespace quelmar::engine::sync
