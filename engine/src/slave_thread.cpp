#include "slave_thread.hpp"

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include <pthread.h>

namespace quelmar::engine {

namespace {

class SlaveThreads : public boost::asio::execution_context::service {
  public:
    static inline boost::asio::execution_context::id id;

    explicit SlaveThreads(boost::asio::execution_context& owner)
        : service(owner), limit_(std::max(1u, std::thread::hardware_concurrency() / 3)) {}

    SlaveThread& pick() {
        std::lock_guard lock(mutex_);
        auto fewest = std::min_element(
            threads_.begin(), threads_.end(),
            [](const auto& a, const auto& b) { return a->clients() < b->clients(); });
        if (fewest != threads_.end() && ((*fewest)->clients() == 0 || threads_.size() >= limit_)) {
            return **fewest;
        }
        return *threads_.emplace_back(std::make_unique<SlaveThread>());
    }

  private:
    void shutdown() override {
        std::list<std::unique_ptr<SlaveThread>> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        all.clear();
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::list<std::unique_ptr<SlaveThread>> threads_;
};

// A master that polls back to back sends its next request within tens of microseconds of an
// answer. Looking for it that long before going to sleep saves the sleep and the wake-up, which
// on a busy machine can cost far more than the request itself.
constexpr auto kLookAhead = std::chrono::microseconds(50);

void serve(boost::asio::io_context& context) {
    auto idle_since = std::chrono::steady_clock::now();
    while (!context.stopped()) {
        if (context.poll() > 0) {
            idle_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idle_since >= kLookAhead) {
            context.run_one();
            idle_since = std::chrono::steady_clock::now();
        }
    }
}

}  // namespace

SlaveThread::SlaveThread()
    : batch_(context_.get_executor()), running_(context_.get_executor()), thread_([this] {
          // Named, so that a profile or a thread list tells it from the runtime's workers.
          pthread_setname_np(pthread_self(), "quelmar-slave");
          serve(context_);
      }) {}

SlaveThread::~SlaveThread() {
    context_.stop();
    thread_.join();
}

SlaveThread& pick_slave_thread(boost::asio::execution_context& owner) {
    return boost::asio::use_service<SlaveThreads>(owner).pick();
}

}  // namespace quelmar::engine
