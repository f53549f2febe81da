#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "core/emission_buffer.hpp"
#include "core/page_events.hpp"

namespace quelmar::shell {
namespace {

using Push = EmissionBuffer::Push;

EmissionBuffer::Event event(std::string payload) {
    return {"ui-event", std::move(payload)};
}

std::vector<std::string> payloads(const std::vector<EmissionBuffer::Event>& batch) {
    std::vector<std::string> out;
    for (const auto& e : batch) out.push_back(e.payload_json);
    return out;
}

// Room comes back only when the page has run a batch, not when the batch was handed over.
TEST(EmissionBuffer, RoomCountsTheBatchThePageIsStillRunning) {
    EmissionBuffer buffer(3);
    EXPECT_EQ(buffer.push(event("1")), Push::queued_start_flush);
    EXPECT_EQ(buffer.push(event("2")), Push::queued);
    EXPECT_EQ(buffer.push(event("3")), Push::queued);
    auto refused = event("4");
    EXPECT_EQ(buffer.push(std::move(refused)), Push::full);
    EXPECT_EQ(refused.payload_json, "4");  // still the caller's

    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(buffer.push(event("4")), Push::full);

    EXPECT_FALSE(buffer.batch_done());
    // The flush ended with the batch, so the next event starts a new one.
    EXPECT_EQ(buffer.push(event("4")), Push::queued_start_flush);
    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"4"}));
    EXPECT_EQ(buffer.push(event("5")), Push::queued);
    EXPECT_TRUE(buffer.batch_done());  // "5" waits for the next take
    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"5"}));
    EXPECT_FALSE(buffer.batch_done());
    EXPECT_TRUE(buffer.take().empty());
}

TEST(EmissionBuffer, WaitersWakeWhenThePageFinishesABatch) {
    EmissionBuffer buffer(1);
    int woken = 0;
    buffer.when_room([&] { ++woken; });
    EXPECT_EQ(woken, 1);  // room now: at once
    buffer.push(event("1"));
    buffer.when_room([&] { ++woken; });
    buffer.when_room([&] { ++woken; });
    buffer.take();
    EXPECT_EQ(woken, 1);
    buffer.batch_done();
    EXPECT_EQ(woken, 3);
    buffer.batch_done();
    EXPECT_EQ(woken, 3);  // each waiter once
}

// The page has gone: nothing it held is kept, nobody waits for it, and later events are dropped.
TEST(EmissionBuffer, ClosingDropsEverythingAndLetsEveryWaiterGo) {
    EmissionBuffer buffer(2);
    buffer.push(event("1"));
    buffer.take();
    buffer.push(event("2"));
    int woken = 0;
    buffer.when_room([&] { ++woken; });
    EXPECT_EQ(woken, 0);

    buffer.close();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(buffer.take().empty());
    EXPECT_FALSE(buffer.batch_done());
    EXPECT_EQ(buffer.push(event("3")), Push::closed);
    buffer.when_room([&] { ++woken; });
    EXPECT_EQ(woken, 2);  // at once: no room will come
}

// The forwarder's side: a full buffer suspends the sender without blocking a worker thread, and
// the page's thread finishing a batch resumes it.
TEST(EmissionBuffer, PushWhenRoomWaitsForThePage) {
    boost::asio::io_context context;
    EmissionBuffer buffer(2);
    std::atomic<int> flushes_started{0};
    auto start_flush = [&] { ++flushes_started; };
    std::promise<void> sent;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            for (const char* payload : {"1", "2", "3"}) {
                co_await push_when_room(buffer, "ui-event", payload, start_flush);
            }
            sent.set_value();
        },
        [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    std::thread runner([&] {
        auto guard = boost::asio::make_work_guard(context);
        context.run_for(std::chrono::seconds(10));
    });
    auto done = sent.get_future();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(flushes_started, 1);

    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(buffer.batch_done());  // from this thread, as the page's thread would
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(flushes_started, 2);
    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"3"}));
    context.stop();
    runner.join();
}

// The shell's own events come on the page's thread, which must not wait: behind a page that has
// no room, an event waits for the page's next finished batch, and it goes with the page.
TEST(EmissionBuffer, PushOnPageThreadWaitsForRoomWithoutWaitingItself) {
    EmissionBuffer buffer(1);
    int flushes_started = 0;
    auto start_flush = [&] { ++flushes_started; };
    push_on_page_thread(buffer, event("1"), start_flush);
    EXPECT_EQ(flushes_started, 1);
    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"1"}));

    push_on_page_thread(buffer, event("2"), start_flush);  // the page still runs "1"
    EXPECT_TRUE(buffer.take().empty());
    EXPECT_FALSE(buffer.batch_done());  // "2" was not queued when the batch ended...
    EXPECT_EQ(flushes_started, 2);      // ...but is now, with a flush of its own
    EXPECT_EQ(payloads(buffer.take()), (std::vector<std::string>{"2"}));

    push_on_page_thread(buffer, event("3"), start_flush);
    buffer.close();
    push_on_page_thread(buffer, event("4"), start_flush);
    EXPECT_TRUE(buffer.take().empty());
    EXPECT_EQ(flushes_started, 2);
}

}  // namespace
}  // namespace quelmar::shell
