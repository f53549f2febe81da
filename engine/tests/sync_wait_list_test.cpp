#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "quelmar/engine/sync/wait_list.hpp"

// A waiter's cancellation handler outlives its place in the list: it stays installed until the
// waiter resumes, so it can be called after the waiter was woken, or after the list has gone.

namespace quelmar::engine::sync::detail {
namespace {

namespace asio = boost::asio;

using List = WaitList<NoTag>;

asio::awaitable<void> wait_in(std::mutex* mutex, List* list) {
    auto enqueue = [mutex, list](WaitHandler handler) {
        std::lock_guard lock(*mutex);
        list->push(std::move(handler), {});
    };
    co_await suspend(std::move(enqueue));
}

class WaitListCancellation : public testing::Test {
  protected:
    // Starts a waiter that the signal cancels, and runs it until it is queued.
    void start_waiter() {
        asio::co_spawn(ctx_, wait_in(&mutex_, list_.get()),
                       asio::bind_cancellation_slot(signal_.slot(),
                                                    [this](std::exception_ptr e) { ended_ = e; }));
        run_ready();
        ASSERT_FALSE(list_->empty());
        ASSERT_FALSE(ended_);
    }

    // Cancels from a handler of the context, as an operation that lost a race would.
    void cancel() {
        asio::post(ctx_, [this] { signal_.emit(asio::cancellation_type::terminal); });
        ctx_.restart();
        ctx_.poll_one();
    }

    void run_ready() {
        ctx_.restart();
        ctx_.poll();
    }

    // The error the waiter ended with: none when it was resumed normally.
    boost::system::error_code outcome() {
        try {
            if (*ended_) std::rethrow_exception(*ended_);
        } catch (const boost::system::system_error& e) {
            return e.code();
        }
        return {};
    }

    asio::io_context ctx_;  // one thread: nothing runs but what poll() runs
    std::mutex mutex_;
    std::unique_ptr<List> list_ = std::make_unique<List>(mutex_);
    asio::cancellation_signal signal_;
    std::optional<std::exception_ptr> ended_;
};

TEST_F(WaitListCancellation, ACancelledWaiterLeavesTheListAndResumesAborted) {
    start_waiter();
    cancel();
    EXPECT_TRUE(list_->empty());
    EXPECT_FALSE(ended_) << "resumed inline by the cancelling handler instead of by a post";
    run_ready();
    ASSERT_TRUE(ended_);
    EXPECT_EQ(outcome(), asio::error::operation_aborted);
}

TEST_F(WaitListCancellation, ACancellationAfterTheWakeLeavesTheWakeAlone) {
    start_waiter();
    std::unique_lock lock(mutex_);
    auto woken = list_->pop_front();
    lock.unlock();
    resume(std::move(woken));
    cancel();
    run_ready();
    ASSERT_TRUE(ended_);
    EXPECT_EQ(outcome(), boost::system::error_code());
}

TEST_F(WaitListCancellation, ACancellationAfterTheListHasGoneDoesNothing) {
    start_waiter();
    list_.reset();  // the waiter is dropped unresumed, its handler still in the slot
    cancel();
    run_ready();
    EXPECT_FALSE(ended_);
}

}  // namespace
}  // namespace quelmar::engine::sync::detail
