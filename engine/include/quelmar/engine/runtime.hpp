#pragma once
// The one io_context every engine task runs on, driven by a pool of worker threads.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace quelmar::engine {

class Runtime {
  public:
    // 0 threads means the hardware's concurrency; never fewer than two.
    explicit Runtime(std::size_t threads = 0);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the context and joins every worker; tasks still pending are destroyed unrun.
    ~Runtime();

    boost::asio::any_io_executor executor() { return context_.get_executor(); }
    boost::asio::io_context& context() { return context_; }
    std::size_t thread_count() const { return workers_.size(); }

    // Runs a task on the pool and waits for its result on the calling thread (start-up only:
    // calling it from a worker would block that worker). Its exception is rethrown here.
    template <typename T>
    T block_on(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future).get();
    }

    // Stops and joins early; the destructor does the same.
    void stop();

  private:
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
};

}  // namespace quelmar::engine
