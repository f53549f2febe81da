#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/page_events.hpp"
#include "quelmar/engine/runtime.hpp"

namespace quelmar::shell {
namespace {

using namespace std::chrono_literals;

// The page's side as the window's bridge is to the emission: it serves the emission while it
// exists, and each batch it takes runs on the page's thread a moment later, as a script does. A
// batch still running when the page goes finds it gone, as the bridge's cancelled scripts do.
// Made on the heap, so that the sanitizer sees any touch after it has gone.
class Page {
  public:
    Page(PageEmission& emission, boost::asio::io_context& page_thread,
         std::atomic<std::size_t>& shown)
        : emission_(emission), page_thread_(page_thread), shown_(shown) {
        emission_.serve([this] { flush(); });
    }
    ~Page() {
        *alive_ = false;
        emission_.close();
    }

  private:
    void flush() {
        const auto batch = emission_.buffer().take();
        if (batch.empty()) return;
        shown_ += batch.size();
        boost::asio::post(page_thread_, [this, alive = alive_] {
            if (*alive && emission_.buffer().batch_done()) flush();
        });
    }

    PageEmission& emission_;
    boost::asio::io_context& page_thread_;
    std::atomic<std::size_t>& shown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The page's thread, run by the test itself (which keeps a work guard on it).
PageEmission::PageThread on(boost::asio::io_context& page_thread) {
    return [&page_thread](std::function<void()> task) {
        boost::asio::post(page_thread, std::move(task));
    };
}

// The backend's runtime and the window: an emission whose page's thread the test runs itself,
// served by a page.
struct Window {
    explicit Window(std::size_t capacity) : emission(capacity, on(page_thread)) {
        page = std::make_unique<Page>(emission, page_thread, shown);
    }

    std::future<void> emit_all(int count) {
        return boost::asio::co_spawn(
            runtime.executor(),
            [this, count]() -> boost::asio::awaitable<void> {
                for (int i = 0; i < count; ++i) {
                    co_await emission.emit("ui-event", std::to_string(i));
                }
            },
            boost::asio::use_future);
    }

    engine::Runtime runtime{4};
    boost::asio::io_context page_thread;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(page_thread);
    PageEmission emission;
    std::atomic<std::size_t> shown{0};
    std::unique_ptr<Page> page;
};

// The window closes while a sender waits for room and while a flush it asked for is still on its
// way to the page's thread.
TEST(PageEmission, ThePageGoingLetsWaitingSendersGoAndDropsLaterEvents) {
    Window window(2);
    auto sent = window.emit_all(3);
    EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);  // the third waits for room

    window.page.reset();
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    sent.get();
    // The flush asked for by the first event finds the page gone.
    window.page_thread.poll();
    EXPECT_EQ(window.shown, 0u);

    auto later = window.emit_all(5);
    ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
    window.page_thread.poll();
    EXPECT_EQ(window.shown, 0u);
    EXPECT_TRUE(window.emission.buffer().take().empty());
}

// Senders on every worker flood the page, which goes in the middle of it: each sender finishes,
// and nothing reaches the page after it has gone.
TEST(PageEmission, ThePageMayGoWhileSendersFloodIt) {
    constexpr int kSenders = 4;
    constexpr int kEach = 5000;
    Window window(16);
    std::vector<std::future<void>> senders;
    for (int i = 0; i < kSenders; ++i) senders.push_back(window.emit_all(kEach));
    while (window.shown < kSenders * kEach / 4) {
        ASSERT_EQ(window.page_thread.run_one_for(5s), 1u)
            << "the senders stopped after " << window.shown;
    }
    window.page.reset();
    const std::size_t shown_by_page = window.shown;

    for (auto& sender : senders) {
        ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
        sender.get();
    }
    window.page_thread.poll();
    EXPECT_EQ(window.shown, shown_by_page);
    EXPECT_LT(shown_by_page, std::size_t{kSenders * kEach});
}

}  // namespace
}  // namespace quelmar::shell
