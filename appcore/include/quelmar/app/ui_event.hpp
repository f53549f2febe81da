#pragma once
// What the backend tells the page without being asked: connection state texts, frames on the
// wire, poll outcomes and write results. Each event travels as one compact JSON object.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quelmar::app {

namespace poll_outcome {
struct Bits {
    std::vector<bool> values;
    friend bool operator==(const Bits&, const Bits&) = default;
};
struct Registers {
    std::vector<std::uint16_t> values;
    friend bool operator==(const Registers&, const Registers&) = default;
};
// The code as it came over the wire, with the text the user reads for it.
struct Exception {
    std::uint8_t code = 0;
    std::string text;
    friend bool operator==(const Exception&, const Exception&) = default;
};
struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace poll_outcome

// What one run of a poll gave: the values read, the device's exception, or why there are none.
class PollOutcome : public std::variant<poll_outcome::Bits, poll_outcome::Registers,
                                        poll_outcome::Exception, poll_outcome::Error> {
  public:
    using Bits = poll_outcome::Bits;
    using Registers = poll_outcome::Registers;
    using Exception = poll_outcome::Exception;
    using Error = poll_outcome::Error;

    using variant::variant;
    bool operator==(const PollOutcome&) const = default;
};

namespace ui_event {
struct ConnState {
    std::uint64_t conn = 0;
    std::string state;
    friend bool operator==(const ConnState&, const ConnState&) = default;
};
struct Traffic {
    std::uint64_t conn = 0;
    std::string dir;  // "tx" or "rx"
    std::string hex;
    std::string note;
    friend bool operator==(const Traffic&, const Traffic&) = default;
};
struct Poll {
    std::uint64_t conn = 0;
    std::uint64_t poll_id = 0;
    PollOutcome outcome;
    friend bool operator==(const Poll&, const Poll&) = default;
};
struct WriteResult {
    std::uint64_t conn = 0;
    bool ok = false;
    std::string text;
    friend bool operator==(const WriteResult&, const WriteResult&) = default;
};
}  // namespace ui_event

class UiEvent : public std::variant<ui_event::ConnState, ui_event::Traffic, ui_event::Poll,
                                    ui_event::WriteResult> {
  public:
    using ConnState = ui_event::ConnState;
    using Traffic = ui_event::Traffic;
    using Poll = ui_event::Poll;
    using WriteResult = ui_event::WriteResult;

    using variant::variant;
    bool operator==(const UiEvent&) const = default;
};

// Capacity of the queue between the backend's producers and the page forwarder.
inline constexpr std::size_t UI_EVENT_QUEUE_CAPACITY = 1024;
// How many engine records of stopped master runs the queue takes beyond its capacity while the
// page is behind; the records past that are dropped.
inline constexpr std::size_t UI_EVENT_QUEUE_ALLOWANCE = 1024;

// Each byte as two lower-case hex digits, separated by single blanks: 00 1a ff.
std::string hex_text(std::span<const std::uint8_t> bytes);

// Appends the event as one compact JSON object, members in their fixed order.
void write_ui_event(std::string& out, const UiEvent& event);
std::string ui_event_to_json(const UiEvent& event);

}  // namespace quelmar::app
