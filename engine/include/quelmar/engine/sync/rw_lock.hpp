#pragma once
// A reader-writer lock for coroutines that serves waiters in the order they asked: a reader that
// arrives while a writer waits queues behind that writer, so neither side can starve the other.
// Readers queued one after another are let in together.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "quelmar/engine/sync/wait_list.hpp"

namespace quelmar::engine::sync {

class RwLock {
  public:
    template <bool Write>
    class Guard {
      public:
        Guard() = default;
        explicit Guard(RwLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (auto* lock = std::exchange(lock_, nullptr)) lock->unlock(Write);
        }

      private:
        RwLock* lock_ = nullptr;
    };
    using ReadGuard = Guard<false>;
    using WriteGuard = Guard<true>;

    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    boost::asio::awaitable<ReadGuard> read() {
        co_await acquire(false);
        co_return ReadGuard(this);
    }
    boost::asio::awaitable<WriteGuard> write() {
        co_await acquire(true);
        co_return WriteGuard(this);
    }

    // Never waits: the write lock when write() would get it without waiting (nobody holds the
    // lock and nobody is queued for it), else nothing.
    std::optional<WriteGuard> try_write() {
        std::lock_guard lock(mutex_);
        if (!waiters_.empty() || !free_for(true)) return std::nullopt;
        take(true);
        return WriteGuard(this);
    }

  private:
    // With mutex_ held.
    bool free_for(bool write) const { return write ? !writer_ && readers_ == 0 : !writer_; }
    void take(bool write) {
        if (write) {
            writer_ = true;
        } else {
            ++readers_;
        }
    }

    boost::asio::awaitable<void> acquire(bool write) {
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty() && free_for(write)) {
                take(write);
                co_return;
            }
        }
        auto enqueue = [this, write](detail::WaitHandler handler) {
            std::unique_lock lock(mutex_);
            if (waiters_.empty() && free_for(write)) {
                take(write);
                lock.unlock();
                detail::resume(std::move(handler));
                return;
            }
            waiters_.push(std::move(handler), write);
        };
        co_await detail::suspend(std::move(enqueue));
    }

    void unlock(bool write) {
        std::list<detail::WaitHandler> granted;
        {
            std::lock_guard lock(mutex_);
            if (write) {
                writer_ = false;
            } else {
                --readers_;
            }
            // Ownership passes to the waiters at the front for as long as they fit.
            while (!waiters_.empty() && free_for(waiters_.front_tag())) {
                take(waiters_.front_tag());
                granted.push_back(waiters_.pop_front());
            }
        }
        for (auto& handler : granted) detail::resume(std::move(handler));
    }

    std::mutex mutex_;
    bool writer_ = false;
    std::size_t readers_ = 0;
    detail::WaitList<bool> waiters_{mutex_};
};

}  // namespace quelmar::engine::sync
