#pragma once
// The backend as the shell runs it, without a window: the setup step on a real runtime, the
// page's events recorded, and commands called through route_command.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/startup.hpp"
#include "quelmar/engine/runtime.hpp"

namespace quelmar::shell::testing {

class RecordingPage final : public PageEvents {
  public:
    boost::asio::awaitable<void> emit(std::string event, std::string payload_json) override {
        // A page that is behind: its batches are not done, so the forwarder waits.
        if (stalled_) {
            boost::asio::steady_timer later(co_await boost::asio::this_coro::executor);
            while (stalled_) {
                later.expires_after(std::chrono::milliseconds(5));
                co_await later.async_wait(boost::asio::use_awaitable);
            }
        }
        {
            std::lock_guard lock(mutex_);
            EXPECT_EQ(event, "ui-event");
            events_.push_back(nlohmann::json::parse(payload_json));
        }
        changed_.notify_all();
        co_return;
    }

    // Waits for the first event that `match` accepts.
    template <class Match>
    nlohmann::json wait_for(Match match, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        nlohmann::json found;
        const bool seen = changed_.wait_for(lock, timeout, [&] {
            for (const auto& event : events_) {
                if (match(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no such event among " << events_.size();
        return found;
    }

    // Waits until `count` events that `match` accepts have come; false when they have not by the
    // timeout.
    template <class Match>
    bool wait_for_count(Match match, std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), match)) >=
                   count;
        });
    }

    // Every event that `match` accepts, so far.
    template <class Match>
    std::vector<nlohmann::json> all(Match match) {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> found;
        std::copy_if(events_.begin(), events_.end(), std::back_inserter(found), match);
        return found;
    }

    void stall(bool stalled) { stalled_ = stalled; }

  private:
    std::atomic<bool> stalled_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> events_;
};

class Backend {
  public:
    // setup_step's steps, keeping the forwarder's end so that the teardown can wait for it.
    Backend() {
        auto [sender, receiver] = engine::sync::make_queue<app::UiEvent>(
            runtime_.executor(), app::UI_EVENT_QUEUE_CAPACITY, app::UI_EVENT_QUEUE_ALLOWANCE);
        page_queue_ = sender;
        state_ = std::make_shared<AppState>(
            runtime_.executor(), runtime_.block_on(seed_demo_connections(std::move(sender))));
        forwarder_ = boost::asio::co_spawn(runtime_.executor(),
                                           ui_event_forwarder(page_, std::move(receiver)),
                                           boost::asio::use_future);
    }

    // Tasks still suspended on the queues when the runtime goes would be torn down in no
    // particular order, so everything is wound down first: every connection stopped, then the
    // manager dropped, which ends the converter and, after it, the forwarder.
    ~Backend() {
        page_.stall(false);
        for (const auto& row : value("list_connections")) {
            if (row["running"]) call("stop_connection", {{"id", row["id"]}});
        }
        state_.reset();
        page_queue_.reset();
        EXPECT_EQ(forwarder_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        runtime_.stop();
    }

    // Starts a command and gives its answer when it comes; nullopt when the name was declined.
    std::optional<std::future<CommandAnswer>> start(
        const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto answer = promise->get_future();
        const bool routed =
            route_command(state_, name, std::move(args),
                          [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
        if (!routed) return std::nullopt;
        return answer;
    }

    CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto answer = start(name, std::move(args));
        if (!answer) return {false, "declined"};
        if (answer->wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << name << " was never answered";
            return {false, "never answered"};
        }
        return answer->get();
    }

    // The value of a command that must succeed.
    nlohmann::json value(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        const CommandAnswer answer = call(name, args);
        EXPECT_TRUE(answer.ok) << name << " " << args << ": " << answer.text;
        return answer.ok ? nlohmann::json::parse(answer.text) : nlohmann::json();
    }

    RecordingPage& page() { return page_; }
    // How many events wait for the page now.
    std::size_t queued_for_the_page() const { return page_queue_.queued(); }
    boost::asio::any_io_executor executor() { return runtime_.executor(); }

  private:
    RecordingPage page_;
    engine::Runtime runtime_{4};
    // Kept to see how full the page's queue is; goes before the forwarder is waited for.
    engine::sync::Sender<app::UiEvent> page_queue_;
    std::shared_ptr<AppState> state_;
    std::future<void> forwarder_;
};

}  // namespace quelmar::shell::testing
