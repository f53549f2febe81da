#pragma once
// What engine tasks report: the bytes they send and receive, and changes of their state. Reporting
// never waits: a record that finds the queue full or closed is dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quelmar/engine/sync/queue.hpp"

namespace quelmar::engine {

enum class Direction { Tx, Rx };

struct Traffic {
    std::uint64_t conn = 0;
    Direction dir = Direction::Tx;
    std::vector<std::uint8_t> bytes;
    std::string note;
    friend bool operator==(const Traffic&, const Traffic&) = default;
};

struct State {
    std::uint64_t conn = 0;
    std::string text;
    friend bool operator==(const State&, const State&) = default;
};

using EngineEvent = std::variant<Traffic, State>;

struct EventSink {
    std::optional<sync::Sender<EngineEvent>> sender;

    void emit(EngineEvent event) const;
    // Lets callers skip building a record nobody will receive.
    explicit operator bool() const { return sender && *sender; }
};

void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, std::string note);
void send_traffic(const EventSink& sink, std::uint64_t conn, Direction dir,
                  std::span<const std::uint8_t> bytes, const char* note);

void send_state(const EventSink& sink, std::uint64_t conn, std::string text);

}  // namespace quelmar::engine
