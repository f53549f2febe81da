#pragma once
// The suspended coroutines of one synchronisation object, first come first served. The owner's
// mutex guards the list; waiters are resumed by posting, never inline, so nothing runs under that
// mutex but the list's own bookkeeping. A waiter whose operation is cancelled (for example the
// losing side of `||`) leaves the list and resumes with operation_aborted.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

namespace quelmar::engine::sync::detail {

// A suspended coroutine and the executor it resumes on. Moved by construction only: this Asio's
// any_completion_handler move assignment wraps the source instead of taking it over.
struct WaitHandler {
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    boost::asio::any_io_executor executor;
};

inline void resume(WaitHandler waiter, boost::system::error_code ec = {}) {
    auto executor = std::move(waiter.executor);
    boost::asio::post(
        executor, [handler = std::move(waiter.handler), ec]() mutable { std::move(handler)(ec); });
}

template <typename Tag>
class WaitList {
  public:
    explicit WaitList(std::mutex& owner) : owner_(owner) {}
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    // With the owner's mutex held.
    void push(WaitHandler handler, Tag tag) {
        const auto id = next_id_++;
        auto slot = boost::asio::get_associated_cancellation_slot(handler.handler);
        if (slot.is_connected()) {
            slot.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
        }
        entries_.push_back(Entry{id, std::move(handler), std::move(tag)});
    }

    bool empty() const { return entries_.empty(); }
    const Tag& front_tag() const { return entries_.front().tag; }

    // With the owner's mutex held; resume the handler once that mutex is released.
    WaitHandler pop_front() {
        auto handler = std::move(entries_.front().handler);
        entries_.pop_front();
        boost::asio::get_associated_cancellation_slot(handler.handler).clear();
        return handler;
    }

    // With the owner's mutex held.
    std::list<WaitHandler> take_all() {
        std::list<WaitHandler> all;
        while (!entries_.empty()) all.push_back(pop_front());
        return all;
    }

  private:
    struct Entry {
        std::uint64_t id;
        WaitHandler handler;
        Tag tag;
    };

    void cancel(std::uint64_t id) {
        std::list<Entry> cancelled;
        {
            std::lock_guard lock(owner_);
            auto it = entries_.begin();
            while (it != entries_.end() && it->id != id) ++it;
            if (it == entries_.end()) return;
            cancelled.splice(cancelled.end(), entries_, it);
        }
        resume(std::move(cancelled.front().handler), boost::asio::error::operation_aborted);
    }

    std::mutex& owner_;
    std::list<Entry> entries_;
    std::uint64_t next_id_ = 0;
};

struct NoTag {};

// Suspends the calling coroutine; `enqueue(handler)` runs once, synchronously, and either keeps
// the handler in a WaitList or resumes it. Throws operation_aborted when the wait is cancelled.
//
// A plain function rather than a coroutine, and callers pass a named lambda: g++ 12 destroys a
// coroutine's by-value lambda argument twice when it is built inside the co_await expression,
// which frees captured shared state while it is still owned.
template <typename Enqueue>
boost::asio::awaitable<void> suspend(Enqueue enqueue) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
        [](auto handler, Enqueue enqueue) {
            auto executor = boost::asio::get_associated_executor(handler);
            enqueue(WaitHandler{std::move(handler), executor});
        },
        boost::asio::use_awaitable, std::move(enqueue));
}

}  // namespace quelmar::engine::sync::detail
