// Reads the workspace document straight from its text, event by event: the Workspace and its
// StoredConnections are decoded as their members are met, each connection definition is taken
// whole into a tape and decoded when it closes. Nothing here recurses, so the depth of the text
// cannot exhaust the stack, and memory beyond the records stays near one definition's size.

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "decode_messages.hpp"
#include "json_tape.hpp"
#include "quelmar/app/workspace.hpp"
#include "record_names.hpp"
#include "record_readers.hpp"

namespace quelmar::app {

namespace {

// Hands the text to the JSON parser character by character and remembers how far the parser
// has read, which places the decoder's own errors in the text.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        *reached_ = ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_;
    const char** reached_;
};

// Replaces every byte that does not begin a well-formed UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c < 0x80) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        bool ok = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        }
        if (ok) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The parser's own message without its exception label and its position (the position is
// added in this system's form), a long quoted excerpt of the input cut short and any invalid
// UTF-8 from the input replaced.
std::string syntax_message(const std::string& what) {
    std::string_view message(what);
    if (auto label = message.find("] "); label != std::string_view::npos) {
        message.remove_prefix(label + 2);
    }
    if (message.starts_with("parse error")) {
        if (auto colon = message.find(": "); colon != std::string_view::npos) {
            message.remove_prefix(colon + 2);
        }
    }
    // The excerpt runs from the first quotation mark to the one before "; expected", if the
    // parser names what it expected, or else to the last one.
    constexpr std::size_t excerpt = 80;
    std::string out(message);
    const auto open = out.find('\'');
    auto close = out.rfind("'; expected ");
    if (close == std::string::npos || close <= open) close = out.rfind('\'');
    if (open != std::string::npos && close > open + 1 + excerpt) {
        out = out.substr(0, open + 1 + excerpt) + "..." + out.substr(close);
    }
    return valid_utf8(out);
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const auto before = text.substr(0, offset);
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto last_break = before.rfind('\n');
    const auto column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

class WorkspaceReader {
  public:
    using json = nlohmann::json;

    // The events of the JSON parser; returning false stops it.
    bool null() {
        return scalar([](JsonTape& t) { t.null(); });
    }
    bool boolean(bool v) {
        return scalar([v](JsonTape& t) { t.boolean(v); });
    }
    bool number_integer(std::int64_t v) {
        return scalar([v](JsonTape& t) { t.integer(v); });
    }
    bool number_unsigned(std::uint64_t v) {
        return scalar([v](JsonTape& t) { t.unsigned_integer(v); });
    }
    bool number_float(double v, const std::string&) {
        return scalar([v](JsonTape& t) { t.floating(v); });
    }
    bool string(std::string& v) {
        return scalar([&v](JsonTape& t) { t.string(v); });
    }
    bool binary(json::binary_t&) { return fail("binary data cannot occur in JSON text"); }
    bool start_object(std::size_t) { return start(JsonType::Object); }
    bool start_array(std::size_t) { return start(JsonType::Array); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(std::string& name);
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) {
        message_ = syntax_message(error.what());
        syntax_position_ = position;
        return false;
    }

    Workspace take() && { return std::move(workspace_); }
    const std::string& message() const { return message_; }
    std::optional<std::size_t> syntax_position() const { return syntax_position_; }

  private:
    enum class Place { WorkspaceObject, WorkspaceArray, Connections, StoredObject, StoredArray };
    // What the next value is to the record that holds it.
    enum class Slot { Workspace, Version, Connections, Stored, Id, Def, Skip, Surplus };
    struct Level {
        Place place;
        std::size_t elements = 0;
    };

    template <class Put>
    bool scalar(Put&& put);
    bool start(JsonType container);
    bool end();
    bool place_value(JsonType type);
    Slot next_slot();
    bool check_tag();
    bool finish_def();
    bool finish_level(const Level& level);
    bool fail(std::string message) {
        message_ = std::move(message);
        return false;
    }

    std::vector<Level> levels_;
    Slot member_slot_ = Slot::Skip;  // set by each key of a Workspace or StoredConnection object
    std::size_t skip_depth_ = 0;     // open containers of a member that no record lists
    std::size_t def_depth_ = 0;      // open containers of the definition being taken
    bool def_is_object_ = false;
    bool tag_next_ = false;  // the next value at the definition's top level is its tag
    bool tag_seen_ = false;
    JsonTape def_;
    JsonTape value_;  // the one value outside a definition that is being looked at

    Workspace workspace_;
    bool has_version_ = false;
    bool has_connections_ = false;
    StoredConnection stored_;
    bool has_id_ = false;
    bool has_def_ = false;

    std::string message_;
    std::optional<std::size_t> syntax_position_;
};

template <class Put>
bool WorkspaceReader::scalar(Put&& put) {
    if (skip_depth_ > 0) return true;
    if (def_depth_ > 0) {
        put(def_);
        return check_tag();
    }
    value_.clear();
    put(value_);
    return place_value(value_[0].type);
}

bool WorkspaceReader::start(JsonType container) {
    if (skip_depth_ > 0) {
        ++skip_depth_;
        return true;
    }
    if (def_depth_ > 0) {
        def_.open(container);
        ++def_depth_;
        return check_tag();
    }
    value_.clear();
    value_.open(container);
    value_.close();
    return place_value(container);
}

// The tag of a definition is resolved the moment it is read, before the rest of the definition:
// a bad tag is reported even when the definition goes on with malformed text.
bool WorkspaceReader::check_tag() {
    if (!tag_next_) return true;
    tag_next_ = false;
    auto tag = tape::variant_from(def_, def_.size() - 1, names::connection_kinds);
    return tag ? true : fail(std::move(tag).error());
}

bool WorkspaceReader::place_value(JsonType type) {
    const bool container = type == JsonType::Object || type == JsonType::Array;
    switch (next_slot()) {
        case Slot::Workspace:
            if (!container) return fail(messages::invalid_type(value_, 0, "struct Workspace"));
            levels_.push_back(
                {type == JsonType::Object ? Place::WorkspaceObject : Place::WorkspaceArray});
            return true;
        case Slot::Version: {
            auto version = tape::unsigned_from<std::uint32_t>(value_, 0);
            if (!version) return fail(std::move(version).error());
            workspace_.version = version.value();
            return true;
        }
        case Slot::Connections:
            if (type != JsonType::Array)
                return fail(messages::invalid_type(value_, 0, "a sequence"));
            levels_.push_back({Place::Connections});
            return true;
        case Slot::Stored:
            if (!container) {
                return fail(messages::invalid_type(value_, 0, "struct StoredConnection"));
            }
            stored_ = {};
            has_id_ = has_def_ = false;
            levels_.push_back(
                {type == JsonType::Object ? Place::StoredObject : Place::StoredArray});
            return true;
        case Slot::Id: {
            auto id = tape::unsigned_from<std::uint64_t>(value_, 0);
            if (!id) return fail(std::move(id).error());
            stored_.id = id.value();
            return true;
        }
        case Slot::Def:
            if (!container) {
                return fail(
                    messages::invalid_type(value_, 0, "internally tagged enum ConnectionDef"));
            }
            def_.clear();
            def_.open(type);
            def_depth_ = 1;
            def_is_object_ = type == JsonType::Object;
            tag_next_ = !def_is_object_;
            tag_seen_ = false;
            return true;
        case Slot::Skip:
            if (container) skip_depth_ = 1;
            return true;
        case Slot::Surplus:
            return fail("trailing characters");
    }
    return true;
}

WorkspaceReader::Slot WorkspaceReader::next_slot() {
    if (levels_.empty()) return Slot::Workspace;
    auto& level = levels_.back();
    switch (level.place) {
        case Place::WorkspaceObject:
        case Place::StoredObject:
            return member_slot_;
        case Place::Connections:
            return Slot::Stored;
        case Place::WorkspaceArray:
            switch (level.elements++) {
                case 0:
                    has_version_ = true;
                    return Slot::Version;
                case 1:
                    has_connections_ = true;
                    return Slot::Connections;
                default:
                    return Slot::Surplus;
            }
        case Place::StoredArray:
            switch (level.elements++) {
                case 0:
                    has_id_ = true;
                    return Slot::Id;
                case 1:
                    has_def_ = true;
                    return Slot::Def;
                default:
                    return Slot::Surplus;
            }
    }
    return Slot::Skip;
}

bool WorkspaceReader::key(std::string& name) {
    if (skip_depth_ > 0) return true;
    if (def_depth_ > 0) {
        def_.key(name);
        if (def_depth_ == 1 && def_is_object_ && name == "kind") {
            if (tag_seen_) return fail(messages::duplicate_field("kind"));
            tag_seen_ = tag_next_ = true;
        }
        return true;
    }
    // A listed member given twice is refused here, before its value is read.
    const bool in_workspace = levels_.back().place == Place::WorkspaceObject;
    const std::array<std::pair<std::string_view, Slot>, 2> members =
        in_workspace ? std::array{std::pair{std::string_view("version"), Slot::Version},
                                  std::pair{std::string_view("connections"), Slot::Connections}}
                     : std::array{std::pair{std::string_view("id"), Slot::Id},
                                  std::pair{std::string_view("def"), Slot::Def}};
    std::array<bool*, 2> given = in_workspace ? std::array{&has_version_, &has_connections_}
                                              : std::array{&has_id_, &has_def_};
    member_slot_ = Slot::Skip;
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (name != members[k].first) continue;
        if (*given[k]) return fail(messages::duplicate_field(name));
        *given[k] = true;
        member_slot_ = members[k].second;
    }
    return true;
}

bool WorkspaceReader::end() {
    if (skip_depth_ > 0) {
        --skip_depth_;
        return true;
    }
    if (def_depth_ > 0) {
        def_.close();
        return --def_depth_ > 0 || finish_def();
    }
    const Level level = levels_.back();
    levels_.pop_back();
    return finish_level(level);
}

bool WorkspaceReader::finish_def() {
    auto def = tape::connection_def_from(def_, 0);
    if (!def) return fail(std::move(def).error());
    stored_.def = std::move(def).value();
    return true;
}

bool WorkspaceReader::finish_level(const Level& level) {
    switch (level.place) {
        case Place::WorkspaceObject:
            if (!has_version_) return fail(messages::missing_field("version"));
            if (!has_connections_) return fail(messages::missing_field("connections"));
            return true;
        case Place::WorkspaceArray:
            if (level.elements < 2) {
                return fail(
                    messages::invalid_length(level.elements, "struct Workspace with 2 elements"));
            }
            return true;
        case Place::Connections:
            return true;
        case Place::StoredObject:
            if (!has_id_) return fail(messages::missing_field("id"));
            if (!has_def_) return fail(messages::missing_field("def"));
            break;
        case Place::StoredArray:
            if (level.elements < 2) {
                return fail(messages::invalid_length(level.elements,
                                                     "struct StoredConnection with 2 elements"));
            }
            break;
    }
    workspace_.connections.push_back(std::move(stored_));
    return true;
}

}  // namespace

modbus::Result<Workspace, std::string> workspace_from_json(std::string_view text) {
    const char* reached = text.data();
    WorkspaceReader reader;
    const bool ok =
        nlohmann::json::sax_parse(TrackingIterator(text.data(), &reached),
                                  TrackingIterator(text.data() + text.size(), &reached), &reader);
    if (ok) return std::move(reader).take();
    const auto offset =
        reader.syntax_position().value_or(static_cast<std::size_t>(reached - text.data()));
    return modbus::Err{"invalid workspace file: " + reader.message() +
                       position_suffix(text, offset)};
}

}  // namespace quelmar::app
