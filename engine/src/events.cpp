#include "quelmar/engine/events.hpp"

#include <utility>

namespace quelmar::engine {

void EventSink::emit(EngineEvent event) const {
    if (sender) sender->try_send(std::move(event));
}

void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, std::string note) {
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
