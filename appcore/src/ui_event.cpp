/*
 * Turns UI events into compact JSON text by appending to a caller's string. write_ui_event
 * dispatches on the event variant and writes an object with a "type" field and that kind's
 * members. Each branch leaves its object open, and one closing brace after the branches ends it.
 * Poll events nest an "outcome" object that write_outcome builds. Text values go through
 * append_json_string and integers through append_u64. ui_event_to_json wraps the appender for a
 * fresh string, and hex_text renders bytes as spaced lowercase hex pairs.
 */
#include "quelmar/app/ui_event.hpp"

#include <charconv>

#include "quelmar/app/json_writer.hpp"
#include "quelmar/app/record_writers.hpp"

namespace quelmar::app {

namespace {

// Twenty characters hold the largest 64-bit value, which has 20 digits, so to_chars always fits;
// its ptr marks the end of the digits written.
void append_u64(std::string& out, std::uint64_t n) {
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// Unlike write_ui_event, each branch here closes its own object. The final else takes whatever
// alternative is not named above and writes it as "error" with its text.
void write_outcome(std::string& out, const PollOutcome& outcome) {
    std::visit(
        [&out](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, poll_outcome::Bits>) {
                out += R"({"status":"bits",)";
                bit_values_to_json(out, o.values);
                out += '}';
            } else if constexpr (std::is_same_v<T, poll_outcome::Registers>) {
                out += R"({"status":"registers",)";
                register_values_to_json(out, o.values);
                out += '}';
            } else if constexpr (std::is_same_v<T, poll_outcome::Exception>) {
                out += R"({"status":"exception","code":)";
                append_u64(out, o.code);
                out += R"(,"text":)";
                append_json_string(out, o.text);
                out += '}';
            } else {
                out += R"({"status":"error","text":)";
                append_json_string(out, o.text);
                out += '}';
            }
        },
        outcome);
}

}  // namespace

// Takes two digits per byte and one space between bytes, so n bytes need 3n-1 characters; for
// example {0x0A, 0xFF} gives "0a ff". Empty input returns before the resize, where 0*3-1 would
// wrap around.
std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    if (bytes.empty()) return text;
    text.resize(bytes.size() * 3 - 1);
    char* p = text.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) *p++ = ' ';
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 0x0F];
    }
    return text;
}

void write_ui_event(std::string& out, const UiEvent& event) {
    std::visit(
        [&out](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ui_event::ConnState>) {
                out += R"({"type":"conn_state","conn":)";
                append_u64(out, e.conn);
                out += R"(,"state":)";
                append_json_string(out, e.state);
            } else if constexpr (std::is_same_v<T, ui_event::Traffic>) {
                out += R"({"type":"traffic","conn":)";
                append_u64(out, e.conn);
                out += R"(,"dir":)";
                append_json_string(out, e.dir);
                out += R"(,"hex":)";
                append_json_string(out, e.hex);
                out += R"(,"note":)";
                append_json_string(out, e.note);
            } else if constexpr (std::is_same_v<T, ui_event::Poll>) {
                out += R"({"type":"poll","conn":)";
                append_u64(out, e.conn);
                out += R"(,"poll_id":)";
                append_u64(out, e.poll_id);
                out += R"(,"outcome":)";
                write_outcome(out, e.outcome);
            } else {
                out += R"({"type":"write_result","conn":)";
                append_u64(out, e.conn);
                out += R"(,"ok":)";
                out += e.ok ? "true" : "false";
                out += R"(,"text":)";
                append_json_string(out, e.text);
            }
            // Closes the object for every branch above, so no branch may append its own closing
            // brace.
            out += '}';
        },
        event);
}

std::string ui_event_to_json(const UiEvent& event) {
    std::string out;
    write_ui_event(out, event);
    return out;
}

}  // namespace quelmar::app
