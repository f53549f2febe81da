#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "core/emission_buffer.hpp"

namespace quelmar::shell {

// The shell's event emission as the backend sees it: hands one event to every listener of the
// page, and waits while the page is behind.
class PageEvents {
  public:
    virtual ~PageEvents() = default;
    virtual boost::asio::awaitable<void> emit(std::string event, std::string payload_json) = 0;
};

// Queues `event` in `buffer`, waiting (without blocking a thread) until there is room; calls
// `start_flush` when the buffer asks for a flush to be started. A closed buffer drops the event.
boost::asio::awaitable<void> push_when_room(EmissionBuffer& buffer, std::string event,
                                            std::string payload_json,
                                            std::function<void()> start_flush);

// Queues `event` in `buffer` from the page's thread itself, which must never wait: while there is
// no room, the event is held by a wake-up of `buffer`, which comes on that thread too, and is
// queued then. Calls `start_flush` when the buffer asks for a flush to be started. A closed buffer
// drops the event.
void push_on_page_thread(EmissionBuffer& buffer, EmissionBuffer::Event event,
                         std::function<void()> start_flush);

// The emission the backend's senders hold, which must outlive them: they keep emitting from the
// runtime's threads whatever becomes of the window. The page's side (the window's bridge) serves
// it while it exists; once it has gone, events are dropped rather than waiting for a page that
// will never take them, and nothing of the page's side is reached any more.
class PageEmission final : public PageEvents {
  public:
    // Runs a task on the page's thread; called from any thread.
    using PageThread = std::function<void(std::function<void()> task)>;

    PageEmission(std::size_t capacity, PageThread page_thread);
    PageEmission(const PageEmission&) = delete;
    PageEmission& operator=(const PageEmission&) = delete;

    boost::asio::awaitable<void> emit(std::string event, std::string payload_json) override;
    // The page's thread only: hands an event that the shell raises there to the page without
    // waiting. While the page is behind, the event waits for room rather than being lost.
    void emit_on_page_thread(EmissionBuffer::Event event);

    // The page's thread only, before the first event: from now on `flush` runs there whenever
    // events wait for a take() from buffer().
    void serve(std::function<void()> flush);
    // The page's thread only: the page's side has gone for good. Queued events are dropped,
    // waiting senders go on, and `flush` is never called again.
    void close();

    EmissionBuffer& buffer() { return buffer_; }

  private:
    EmissionBuffer buffer_;
    const PageThread page_thread_;
    // The page's thread only.
    std::function<void()> flush_;
};

}  // namespace quelmar::shell
