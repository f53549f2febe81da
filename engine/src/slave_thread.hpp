#pragma once
// The threads that slaves serve their clients on: each an io_context run by one thread of its own,
// as a select() server runs. A request's read, answer and records then never pass between
// threads, and the records of a thread's clients reach their queue in batches.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <utility>

#include "quelmar/engine/events.hpp"

namespace quelmar::engine {

class SlaveThread {
  public:
    SlaveThread();
    SlaveThread(const SlaveThread&) = delete;
    SlaveThread& operator=(const SlaveThread&) = delete;
    // Stops the context and joins the thread; clients still on it are destroyed unrun.
    ~SlaveThread();

    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    EventBatch& batch() { return batch_; }

    // Counts a client for as long as the returned lease lives.
    class Lease {
      public:
        explicit Lease(SlaveThread& thread) : thread_(&thread) { ++thread_->clients_; }
        Lease(Lease&& other) noexcept : thread_(std::exchange(other.thread_, nullptr)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (thread_) --thread_->clients_;
        }

      private:
        SlaveThread* thread_;
    };
    std::size_t clients() const { return clients_.load(std::memory_order_relaxed); }

  private:
    // First, to outlive the context: the clients it destroys hold leases.
    std::atomic<std::size_t> clients_{0};
    boost::asio::io_context context_{1};
    EventBatch batch_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> running_;
    std::thread thread_;
};

// The thread for a new client among those of `owner` (the runtime's context, whose destruction
// stops and joins them): one without clients, else a new one while there are fewer than a third
// of the hardware's threads, else the one with the fewest clients. More threads than that left
// too little room for the masters and the page on a busy machine, and served fewer requests.
SlaveThread& pick_slave_thread(boost::asio::execution_context& owner);

}  // namespace quelmar::engine
