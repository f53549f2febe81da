#pragma once
// A mutex for coroutines that may be held across awaits. Waiters get it in the order they asked:
// an unlock hands it straight to the first waiter, so a newcomer can never barge ahead.

#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <utility>

#include "quelmar/engine/sync/wait_list.hpp"

namespace quelmar::engine::sync {

class AsyncMutex {
  public:
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
        }

      private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock() {
        {
            std::lock_guard lock(mutex_);
            if (!locked_) {
                locked_ = true;
                co_return Guard(this);
            }
        }
        auto enqueue = [this](detail::WaitHandler handler) {
            std::unique_lock lock(mutex_);
            if (!locked_) {
                locked_ = true;
                lock.unlock();
                detail::resume(std::move(handler));
                return;
            }
            waiters_.push(std::move(handler), {});
        };
        co_await detail::suspend(std::move(enqueue));
        co_return Guard(this);
    }

  private:
    void unlock() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto next = waiters_.pop_front();  // stays locked: ownership passes to the waiter
        lock.unlock();
        detail::resume(std::move(next));
    }

    std::mutex mutex_;
    bool locked_ = false;
    detail::WaitList<detail::NoTag> waiters_{mutex_};
};

}  // namespace quelmar::engine::sync
