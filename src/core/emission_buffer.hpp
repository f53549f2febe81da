#pragma once
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quelmar::shell {

// Events on their way to the page. Room is counted over the queued events and the batch the page
// is still running, so a sender feels the page's own speed: it waits for room instead of anything
// growing without bound. Producers may be on any thread; take() and batch_done() run on the
// thread that talks to the page. Once the page has gone for good, the buffer is closed: nobody
// takes events any more, so they are dropped instead of holding their senders.
class EmissionBuffer {
  public:
    struct Event {
        std::string name;
        std::string payload_json;
    };
    enum class Push { queued, queued_start_flush, full, closed };

    explicit EmissionBuffer(std::size_t capacity) : capacity_(capacity) {}

    // On queued_start_flush the caller must arrange one take() on the page's thread.
    // Takes `event` only when it is queued; on full it stays with the caller, on closed it is
    // dropped.
    Push push(Event&& event);

    // The next batch; an empty batch means the flush has ended.
    std::vector<Event> take();

    // The page has finished the batch from take(): frees its room and wakes the waiters. True
    // when more events are queued and another take() is due.
    bool batch_done();

    // Runs `wake` once room exists or the buffer is closed: at once when that holds now, else from
    // batch_done() or close().
    void when_room(std::function<void()> wake);

    // The page has gone: the queued events and the batch it was running are dropped, the waiters
    // wake, and every later push answers closed.
    void close();

  private:
    bool has_room() const { return queued_.size() + in_flight_ < capacity_; }

    std::mutex mutex_;
    const std::size_t capacity_;
    std::vector<Event> queued_;
    std::size_t in_flight_ = 0;
    bool flushing_ = false;
    bool closed_ = false;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace quelmar::shell
