#include "core/page_events.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace quelmar::shell {

namespace {

// Completes once `buffer` has room; the wake-up may come on the page's thread, so the handler
// is posted back to the waiting coroutine's executor.
boost::asio::awaitable<void> wait_for_room(EmissionBuffer& buffer) {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [&buffer, executor](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            buffer.when_room(
                [shared, executor] { boost::asio::post(executor, [shared] { (*shared)(); }); });
        },
        boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> push_when_room(EmissionBuffer& buffer, std::string event,
                                            std::string payload_json,
                                            std::function<void()> start_flush) {
    // Plain strings cross the coroutine's parameter list: g++ 12 copies aggregate coroutine
    // parameters built from braced lists byte by byte, which breaks their strings.
    EmissionBuffer::Event queued{std::move(event), std::move(payload_json)};
    while (true) {
        switch (buffer.push(std::move(queued))) {
            case EmissionBuffer::Push::queued:
                co_return;
            case EmissionBuffer::Push::queued_start_flush:
                start_flush();
                co_return;
            case EmissionBuffer::Push::full:
                co_await wait_for_room(buffer);
                break;
            case EmissionBuffer::Push::closed:
                co_return;
        }
    }
}

void push_on_page_thread(EmissionBuffer& buffer, EmissionBuffer::Event event,
                         std::function<void()> start_flush) {
    switch (buffer.push(std::move(event))) {
        case EmissionBuffer::Push::queued_start_flush:
            start_flush();
            return;
        case EmissionBuffer::Push::full: {
            // Still ours: push takes an event only when it queues it. when_room keeps copies of
            // its wake-up, so the event is shared rather than owned by one.
            auto held = std::make_shared<EmissionBuffer::Event>(std::move(event));
            buffer.when_room([&buffer, held, start_flush = std::move(start_flush)] {
                push_on_page_thread(buffer, std::move(*held), start_flush);
            });
            return;
        }
        case EmissionBuffer::Push::queued:
        case EmissionBuffer::Push::closed:
            return;
    }
}

PageEmission::PageEmission(std::size_t capacity, PageThread page_thread)
    : buffer_(capacity), page_thread_(std::move(page_thread)) {}

boost::asio::awaitable<void> PageEmission::emit(std::string event, std::string payload_json) {
    // The flush is asked for on the page's thread, where the page's side may have gone since.
    co_await push_when_room(buffer_, std::move(event), std::move(payload_json), [this] {
        page_thread_([this] {
            if (flush_) flush_();
        });
    });
}

void PageEmission::emit_on_page_thread(EmissionBuffer::Event event) {
    push_on_page_thread(buffer_, std::move(event), [this] {
        if (flush_) flush_();
    });
}

void PageEmission::serve(std::function<void()> flush) {
    flush_ = std::move(flush);
}

void PageEmission::close() {
    flush_ = nullptr;
    buffer_.close();
}

}  // namespace quelmar::shell
