#pragma once
// A JSON value held as one flat list of nodes in document order, each container followed by its
// contents and knowing where they end. The record readers walk it; it is built either while
// reading text or from a parsed value, and neither building, reading nor freeing it recurses,
// so no depth of nesting can exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quelmar::app {

enum class JsonType : std::uint8_t {
    Null,
    Boolean,
    Negative,
    Unsigned,
    Float,
    String,
    Array,
    Object
};

// One value. For a container, `a` is its number of elements (or members) and `b` the index one
// past its last node; an object's members are a string node (the key) followed by the value.
// For a string, `a` and `b` are its offset and length in the tape's characters. For a number or
// boolean, `a` holds the bits of the value.
struct JsonNode {
    JsonType type = JsonType::Null;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};

class JsonTape {
  public:
    void clear();

    void null() { push(JsonType::Null, 0, 0); }
    void boolean(bool v) { push(JsonType::Boolean, v, 0); }
    // Any integer: zero and above are kept as unsigned, whatever type the parser gave them.
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v) { push(JsonType::Unsigned, v, 0); }
    void floating(double v);
    void string(std::string_view text);
    void key(std::string_view text);
    void open(JsonType container);
    void close();

    // The whole of a parsed value (object members in the parsed value's own order).
    void append(const nlohmann::json& value);

    std::size_t size() const { return nodes_.size(); }
    const JsonNode& operator[](std::size_t i) const { return nodes_[i]; }
    std::string_view text(std::size_t i) const {
        return std::string_view(chars_).substr(nodes_[i].a, nodes_[i].b);
    }
    // The index just past the value at i.
    std::size_t after(std::size_t i) const {
        const auto t = nodes_[i].type;
        return (t == JsonType::Array || t == JsonType::Object) ? nodes_[i].b : i + 1;
    }

  private:
    void push(JsonType type, std::uint64_t a, std::uint64_t b);

    std::vector<JsonNode> nodes_;
    std::string chars_;
    std::vector<std::size_t> open_;  // indices of the containers not yet closed
    bool key_pending_ = false;       // the value about to come is a member's, already counted
};

double float_of(const JsonNode& node);
std::int64_t negative_of(const JsonNode& node);

}  // namespace quelmar::app
