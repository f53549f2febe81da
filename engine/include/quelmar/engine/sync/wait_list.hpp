#pragma once
// The suspended coroutines of one synchronisation object, first come first served. The owner's
// mutex guards the list; waiters are resumed by posting, never inline, so nothing runs under that
// mutex but the list's own bookkeeping. A waiter whose operation is cancelled (for example the
// losing side of `||`) leaves the list and resumes with operation_aborted.
//
// Waking a waiter only takes it out of the list; its cancellation slot is left to its own
// coroutine, where Asio clears it on resumption. `||` emits into that slot from wherever the other
// side finished, and a slot cleared from a third thread, the waking one, frees the handler that an
// emit may be running. The cancellation handler therefore stays installed until the waiter
// resumes, and may run after the waiter was woken or after the list has gone: it reaches the list
// through a link that the list cuts as it goes, and removes its waiter only while it is queued.
//
// Asio 1.81 has a race of the same kind of its own, for every operation: an emit and the clearing
// on resumption must not run at once, which only a strand under the racing coroutines ensures.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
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
    explicit WaitList(std::mutex& owner) : owner_(owner), link_(std::make_shared<Link>(this)) {}
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList() {
        std::lock_guard lock(link_->mutex);
        link_->list = nullptr;
    }

    // With the owner's mutex held.
    void push(WaitHandler handler, Tag tag) {
        const auto id = next_id_++;
        auto slot = boost::asio::get_associated_cancellation_slot(handler.handler);
        if (slot.is_connected()) {
            slot.assign([link = link_, id](boost::asio::cancellation_type) { link->cancel(id); });
        }
        entries_.push_back(Entry{id, std::move(handler), std::move(tag)});
    }

    bool empty() const { return entries_.empty(); }
    const Tag& front_tag() const { return entries_.front().tag; }

    // With the owner's mutex held; resume the handler once that mutex is released.
    WaitHandler pop_front() {
        auto handler = std::move(entries_.front().handler);
        entries_.pop_front();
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

    // Shared by the list and the cancellation handlers of its waiters; outlives the list. Its
    // mutex is taken before the owner's, and the list never goes while the owner's is held.
    struct Link {
        explicit Link(WaitList* list) : list(list) {}

        void cancel(std::uint64_t id) {
            auto cancelled = [&]() -> std::optional<WaitHandler> {
                std::lock_guard lock(mutex);
                return list ? list->remove(id) : std::nullopt;
            }();
            if (cancelled) resume(std::move(*cancelled), boost::asio::error::operation_aborted);
        }

        std::mutex mutex;
        WaitList* list;  // null once the list is gone
    };

    // The waiter, if it is still queued.
    std::optional<WaitHandler> remove(std::uint64_t id) {
        std::lock_guard lock(owner_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->id != id) continue;
            std::optional<WaitHandler> handler(std::move(it->handler));
            entries_.erase(it);
            return handler;
        }
        return std::nullopt;
    }

    std::mutex& owner_;
    std::shared_ptr<Link> link_;
    std::list<Entry> entries_;
    std::uint64_t next_id_ = 0;
};

struct NoTag {};

// For a wait whose wake-up hands nothing over (news rather than ownership), once it resumes:
// throws operation_aborted if the waiting coroutine was cancelled meanwhile. The losing side of
// `||` can be woken and still lose, and then its result is thrown away; the news stays where it
// is for the next wait instead.
inline boost::asio::awaitable<void> throw_if_cancelled() {
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
}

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
