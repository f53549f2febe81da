#pragma once
// A lock for spans far shorter than a thread's sleep and wake-up: a thread that finds it taken
// spins until it is free instead of sleeping, and only after a long spin, when the holder has
// most likely lost its processor, gives its own time slice away between tries. Never held across
// a suspension.

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quelmar::engine::sync {

class SpinLock {
  public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept {
        int spins = 0;
        while (locked_.exchange(true, std::memory_order_acquire)) {
            // Reads only while it is taken, so that waiters do not fight over the cache line.
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins < kSpinsBeforeYield) {
                    ++spins;
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }

    bool try_lock() noexcept {
        return !locked_.load(std::memory_order_relaxed) &&
               !locked_.exchange(true, std::memory_order_acquire);
    }

    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

  private:
    // Tells the processor that this thread is only waiting, so that it leaves the core's shared
    // units to the other hardware thread and does not mis-speculate the loop's exit; a processor
    // without such a hint just runs the loop.
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield");
#endif
    }

    // Some tens of microseconds.
    static constexpr int kSpinsBeforeYield = 1000;
    std::atomic<bool> locked_{false};
};

}  // namespace quelmar::engine::sync
