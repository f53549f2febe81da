#pragma once
// What engine tasks report: the bytes they send and receive, and changes of their state. Reporting
// never waits: a record that finds the queue full or closed is dropped.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quelmar/engine/run_status.hpp"
#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::engine {

enum class Direction { Tx, Rx };

struct Traffic {
    std::uint64_t conn = 0;
    Direction dir = Direction::Tx;
    std::vector<std::uint8_t> bytes;
    std::string note;
    // The master run that reported it (none for the rest): its records may pass a full UI-event
    // queue once the run is stopping, for its stop must not wait for the page.
    std::shared_ptr<const RunStatus> run{};
    friend bool operator==(const Traffic&, const Traffic&) = default;
};

struct State {
    std::uint64_t conn = 0;
    std::string text;
    std::shared_ptr<const RunStatus> run{};
    friend bool operator==(const State&, const State&) = default;
};

using EngineEvent = std::variant<Traffic, State>;

class EventBatch;

struct EventSink {
    std::optional<sync::Sender<EngineEvent>> sender;
    // Set for tasks that share a thread of their own: their records go through its batch.
    EventBatch* batch = nullptr;
    // Stamped on every record emitted through this sink. Once the run has ended, its records are
    // dropped here: nothing made after its stop answered is queued.
    std::shared_ptr<const RunStatus> run{};

    void emit(EngineEvent event) const;
    // Lets callers skip building a record nobody will receive.
    explicit operator bool() const { return sender && *sender; }
};

// The records of the tasks that share one single-threaded io_context, held for a moment and then
// put on their queues together, in the order they were made: a queue's receiver is woken once
// per batch instead of once per record, and the reporting thread pays for that one wake-up only.
// A record that finds its queue full then is dropped, as any other. Between batches it keeps no
// queue open. Used on that context's thread only.
class EventBatch {
  public:
    // How long the first record of a batch waits at most, and how many records make a batch
    // that goes at once: far below what the page could show and the queue's capacity.
    static constexpr std::chrono::microseconds kDelay{1000};
    static constexpr std::size_t kLimit = 256;

    explicit EventBatch(boost::asio::any_io_executor executor);
    EventBatch(const EventBatch&) = delete;
    EventBatch& operator=(const EventBatch&) = delete;

    // Holds `event` for the queue of `sender`.
    void hold(const sync::Sender<EngineEvent>& sender, EngineEvent event);
    // Puts every held record on its queue now.
    void deliver();

  private:
    struct Destination {
        sync::Sender<EngineEvent> sender;
        std::vector<EngineEvent> held;
    };

    boost::asio::steady_timer timer_;
    bool timer_armed_ = false;
    std::size_t held_ = 0;
    std::vector<Destination> destinations_;
};

void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, std::string note);
void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, const char* note);

void send_state(const EventSink& sink, std::uint64_t conn, std::string text);

}  // namespace quelmar::engine
