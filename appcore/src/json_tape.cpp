/*
 * Builds the flat tape. `push` counts each new value into its innermost open container, except a
 * member's value, whose key already counted it. `open` records a container's index and `close`
 * writes its end. `append` walks a parsed value with an explicit stack instead of recursion.
 */
#include "json_tape.hpp"

#include <bit>

#include <nlohmann/json.hpp>

namespace quelmar::app {

void JsonTape::clear() {
    nodes_.clear();
    chars_.clear();
    open_.clear();
    // Reset so the next build does not treat its first value as a member's value.
    key_pending_ = false;
}

void JsonTape::push(JsonType type, std::uint64_t a, std::uint64_t b) {
    // For {"x":1}: the key raises the object's count to 1, and the value 1 then only clears the
    // flag. `close` then sets b to 3.
    if (key_pending_) {
        key_pending_ = false;
    } else if (!open_.empty()) {
        ++nodes_[open_.back()].a;
    }
    nodes_.push_back(JsonNode{type, a, b});
}

void JsonTape::integer(std::int64_t v) {
    if (v >= 0) {
        unsigned_integer(static_cast<std::uint64_t>(v));
    } else {
        // A negative number is stored as its two's-complement bits, which `negative_of` casts
        // back.
        push(JsonType::Negative, static_cast<std::uint64_t>(v), 0);
    }
}

void JsonTape::floating(double v) {
    push(JsonType::Float, std::bit_cast<std::uint64_t>(v), 0);
}

void JsonTape::string(std::string_view text) {
    // A string's node holds its offset and length within `chars_`.
    push(JsonType::String, chars_.size(), text.size());
    chars_ += text;
}

void JsonTape::key(std::string_view text) {
    string(text);
    key_pending_ = true;
}

void JsonTape::open(JsonType container) {
    push(container, 0, 0);
    open_.push_back(nodes_.size() - 1);
}

void JsonTape::close() {
    // b becomes one past the container's last node, which `after` uses to skip it.
    nodes_[open_.back()].b = nodes_.size();
    open_.pop_back();
}

void JsonTape::append(const nlohmann::json& value) {
    using json = nlohmann::json;
    // Pending containers with the position reached in each, walked without recursion.
    struct Level {
        const json* container;
        json::const_iterator next;
    };
    std::vector<Level> levels;
    const json* current = &value;
    while (true) {
        if (current != nullptr) {
            switch (current->type()) {
                case json::value_t::boolean:
                    boolean(current->get<bool>());
                    break;
                case json::value_t::number_integer:
                    integer(current->get<std::int64_t>());
                    break;
                case json::value_t::number_unsigned:
                    unsigned_integer(current->get<std::uint64_t>());
                    break;
                case json::value_t::number_float:
                    floating(current->get<double>());
                    break;
                case json::value_t::string:
                    string(current->get_ref<const std::string&>());
                    break;
                case json::value_t::array:
                case json::value_t::object:
                    open(current->is_array() ? JsonType::Array : JsonType::Object);
                    // A container's members are visited on the following passes, in the parsed
                    // value's order.
                    levels.push_back(Level{current, current->cbegin()});
                    break;
                default:
                    // null; binary and discarded values never come out of parsing text
                    null();
                    break;
            }
        }
        // A scalar root, or the root container's close, ends the walk.
        if (levels.empty()) return;
        auto& level = levels.back();
        if (level.next == level.container->cend()) {
            close();
            levels.pop_back();
            // Nothing new to emit, so the next pass only advances the parent level.
            current = nullptr;
            continue;
        }
        // An object member's key is pushed before its value, so the value is not counted twice.
        if (level.container->is_object()) key(level.next.key());
        current = &*level.next;
        ++level.next;
    }
}

double float_of(const JsonNode& node) {
    return std::bit_cast<double>(node.a);
}
std::int64_t negative_of(const JsonNode& node) {
    return static_cast<std::int64_t>(node.a);
}

}  // namespace quelmar::app
