#pragma once
// A loaded machine for the length of one test: the calling thread, and every thread it starts
// from then on, share one processor with threads that never rest, so each of them gets its turns
// late and short. The object's end stops the spinners and lets the calling thread run anywhere
// again.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quelmar::shell::testing {

class OneBusyCore {
  public:
    explicit OneBusyCore(int spinners) {
        CPU_ZERO(&before_);
        EXPECT_EQ(::sched_getaffinity(0, sizeof before_, &before_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        for (int i = 0; i < spinners; ++i) {
            spinners_.emplace_back([this] {
                while (!done_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    OneBusyCore(const OneBusyCore&) = delete;
    OneBusyCore& operator=(const OneBusyCore&) = delete;
    ~OneBusyCore() {
        done_ = true;
        for (std::thread& spinner : spinners_) spinner.join();
        ::sched_setaffinity(0, sizeof before_, &before_);
    }

  private:
    cpu_set_t before_;
    std::atomic<bool> done_ = false;
    std::vector<std::thread> spinners_;
};

}  // namespace quelmar::shell::testing
