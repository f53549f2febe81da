#include "quelmar/app/json_writer.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace quelmar::app {

void append_json_string(std::string& out, std::string_view text) {
    // Most texts (names, addresses, tags) need no escape and are copied as they stand; the rest
    // go through the JSON library, whose escapes and replacement of invalid UTF-8 are the ones
    // every answer uses.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
            out += nlohmann::json(std::string(text))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

void JsonWriter::new_line() {
    out_ += '\n';
    out_.append(2 * filled_.size(), ' ');
}

void JsonWriter::separate() {
    if (filled_.empty()) return;
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    if (pretty_) new_line();
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    separate();
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (pretty_ && filled) new_line();
    out_ += bracket;
}

void JsonWriter::number(std::uint64_t n) {
    before_value();
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, end);
}

void JsonWriter::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace quelmar::app
