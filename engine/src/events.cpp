/*
 * Hands engine events to a queue sender, either at once or through an EventBatch that gathers them
 * per destination. A batch is flushed when enough events are held or when a short timer fires.
 * Before it leaves, each event is stamped with the sink's run, and events of a run that has ended
 * are dropped. The traffic and state helpers wrap bytes or text into events for a sink.
 */
#include "quelmar/engine/events.hpp"

#include <algorithm>
#include <utility>

namespace quelmar::engine {

void EventSink::emit(EngineEvent event) const {
    if (!sender) return;
    // Once the run has reached its ended phase, its sink drops every further event silently.
    if (run && run->phase() == RunPhase::ended) return;
    std::visit([this](auto& record) { record.run = run; }, event);
    if (batch) {
        batch->hold(*sender, std::move(event));
    } else {
        sender->try_send(std::move(event));
    }
}

EventBatch::EventBatch(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

void EventBatch::hold(const sync::Sender<EngineEvent>& sender, EngineEvent event) {
    if (!sender) return;
    auto it = std::find_if(destinations_.begin(), destinations_.end(),
                           [&](const Destination& d) { return d.sender == sender; });
    // Destinations are found by comparing senders, so events for one queue stay together in
    // arrival order.
    if (it == destinations_.end()) it = destinations_.insert(it, Destination{sender, {}});
    it->held.push_back(std::move(event));
    // A full batch goes out at once and the timer is left armed; when it fires, it flushes
    // whatever was held since.
    if (++held_ >= kLimit) {
        deliver();
        return;
    }
    if (timer_armed_) return;
    timer_armed_ = true;
    timer_.expires_after(kDelay);
    timer_.async_wait([this](boost::system::error_code ec) {
        // Clearing the flag before delivering lets the next hold() arm a fresh timer.
        if (ec == boost::asio::error::operation_aborted) return;
        timer_armed_ = false;
        deliver();
    });
}

void EventBatch::deliver() {
    // Nothing here can come back into hold(): the queues post their completions.
    for (auto& destination : destinations_) {
        for (auto& event : destination.held) destination.sender.try_send(std::move(event));
    }
    // The senders go too, so that a queue whose other senders have all gone can end.
    destinations_.clear();
    held_ = 0;
}

void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, std::string note) {
    // Checking the sink first means no byte vector is built for a sink that would drop it.
    if (!sink) return;
    sink.emit(
        Traffic{conn, dir, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(note)});
}

void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, const char* note) {
    if (!sink) return;
    send_traffic(sink, conn, dir, bytes, std::string(note));
}

void send_state(const EventSink& sink, std::uint64_t conn, std::string text) {
    sink.emit(State{conn, std::move(text)});
}

}  // namespace quelmar::engine
