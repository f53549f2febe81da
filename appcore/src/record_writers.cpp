/*
 * Turns the app's configuration and status records into JSON through a JsonWriter. Each write_json
 * overload opens and closes one object and writes its fields in a fixed key order. Nested records
 * such as polls and map ranges are handed to the overloads for their own types, so a connection
 * nests as an object holding a polls array of poll objects. The *_to_json entry points build a
 * compact-layout writer over the caller's string and emit either one record or a top-level array
 * of them.
 */
#include "quelmar/app/record_writers.hpp"

namespace quelmar::app {

namespace {

// Writes a key and then its array, so it must run while the enclosing connection object is open;
// an empty vector gives "polls":[].
void write_polls(JsonWriter& w, const std::vector<PollDef>& polls) {
    w.key("polls");
    w.begin_array();
    for (const auto& poll : polls) write_json(w, poll);
    w.end_array();
}

// Shared by the four map tables, since RegRange and BitRange both have write_json overloads; name
// becomes the key of the array.
template <class Range>
void write_ranges(JsonWriter& w, std::string_view name, const std::vector<Range>& ranges) {
    w.key(name);
    w.begin_array();
    for (const auto& range : ranges) write_json(w, range);
    w.end_array();
}

// Writes only the variant's fields; the surrounding object and its "kind" key come from write_json
// for ConnectionDef, which calls this between them.
void write_variant(JsonWriter& w, const TcpMaster& m) {
    w.key("name");
    w.string(m.name);
    w.key("host");
    w.string(m.host);
    w.key("port");
    w.number(m.port);
    w.key("unit_id");
    w.number(m.unit_id);
    w.key("timeout_ms");
    w.number(m.timeout_ms);
    write_polls(w, m.polls);
}

void write_variant(JsonWriter& w, const RtuMaster& m) {
    w.key("name");
    w.string(m.name);
    w.key("port");
    w.string(m.port);
    w.key("baud");
    w.number(m.baud);
    w.key("data_bits");
    w.number(m.data_bits);
    w.key("parity");
    w.string(parity_name(m.parity));
    w.key("stop_bits");
    w.number(m.stop_bits);
    w.key("unit_id");
    w.number(m.unit_id);
    w.key("timeout_ms");
    w.number(m.timeout_ms);
    write_polls(w, m.polls);
}

void write_variant(JsonWriter& w, const TcpSlave& s) {
    w.key("name");
    w.string(s.name);
    w.key("bind_host");
    w.string(s.bind_host);
    w.key("bind_port");
    w.number(s.bind_port);
    w.key("unit_id");
    // An absent unit_id is still written, as the key with null, so the object always carries the
    // same keys.
    if (s.unit_id) {
        w.number(*s.unit_id);
    } else {
        w.null();
    }
    w.key("map");
    write_json(w, s.map);
}

template <class Record>
void compact(std::string& out, const Record& record) {
    JsonWriter w(out, JsonWriter::Layout::Compact);
    write_json(w, record);
}

// Gives a bare top-level array; an empty span yields [].
template <class Record>
void compact_array(std::string& out, std::span<const Record> records) {
    JsonWriter w(out, JsonWriter::Layout::Compact);
    w.begin_array();
    for (const auto& record : records) write_json(w, record);
    w.end_array();
}

}  // namespace

// kind is written first, then std::visit picks the write_variant overload for whichever
// alternative def holds, so its fields follow inside this one object.
void write_json(JsonWriter& w, const ConnectionDef& def) {
    w.begin_object();
    w.key("kind");
    w.string(connection_kind(def));
    std::visit([&w](const auto& variant) { write_variant(w, variant); }, def);
    w.end_object();
}

void write_json(JsonWriter& w, const PollDef& poll) {
    w.begin_object();
    w.key("id");
    w.number(poll.id);
    w.key("name");
    w.string(poll.name);
    w.key("function");
    w.string(poll_function_name(poll.function));
    w.key("start");
    w.number(poll.start);
    w.key("qty");
    w.number(poll.qty);
    w.key("interval_ms");
    w.number(poll.interval_ms);
    w.key("enabled");
    w.boolean(poll.enabled);
    w.end_object();
}

void write_json(JsonWriter& w, const MapDef& map) {
    w.begin_object();
    write_ranges(w, "holding", map.holding);
    write_ranges(w, "input", map.input);
    write_ranges(w, "coils", map.coils);
    write_ranges(w, "discrete", map.discrete);
    w.end_object();
}

void write_json(JsonWriter& w, const RegRange& range) {
    w.begin_object();
    w.key("start");
    w.number(range.start);
    // write_values adds both the "values" key and the array, keeping the key order start, then
    // values.
    write_values(w, range.values);
    w.end_object();
}

void write_json(JsonWriter& w, const BitRange& range) {
    w.begin_object();
    w.key("start");
    w.number(range.start);
    write_values(w, range.values);
    w.end_object();
}

void write_json(JsonWriter& w, const ConnectionSummary& summary) {
    w.begin_object();
    w.key("id");
    w.number(summary.id);
    w.key("name");
    w.string(summary.name);
    w.key("kind");
    w.string(summary.kind);
    w.key("running");
    w.boolean(summary.running);
    w.key("detail");
    w.string(summary.detail);
    w.end_object();
}

// Registers are written as numbers, while the vector<bool> overload below writes JSON booleans;
// both emit the "values" key themselves.
void write_values(JsonWriter& w, std::span<const std::uint16_t> values) {
    w.key("values");
    w.begin_array();
    for (std::uint16_t v : values) w.number(v);
    w.end_array();
}

void write_values(JsonWriter& w, const std::vector<bool>& values) {
    w.key("values");
    w.begin_array();
    for (bool v : values) w.boolean(v);
    w.end_array();
}

void connection_def_to_json(std::string& out, const ConnectionDef& def) {
    compact(out, def);
}
void poll_def_to_json(std::string& out, const PollDef& poll) {
    compact(out, poll);
}
void map_def_to_json(std::string& out, const MapDef& map) {
    compact(out, map);
}
void reg_range_to_json(std::string& out, const RegRange& range) {
    compact(out, range);
}
void bit_range_to_json(std::string& out, const BitRange& range) {
    compact(out, range);
}

void connection_summary_to_json(std::string& out, const ConnectionSummary& summary) {
    compact(out, summary);
}

void register_values_to_json(std::string& out, std::span<const std::uint16_t> values) {
    JsonWriter w(out, JsonWriter::Layout::Compact);
    write_values(w, values);
}

void bit_values_to_json(std::string& out, const std::vector<bool>& values) {
    JsonWriter w(out, JsonWriter::Layout::Compact);
    write_values(w, values);
}

void poll_defs_to_json(std::string& out, std::span<const PollDef> polls) {
    compact_array(out, polls);
}

void connection_summaries_to_json(std::string& out, std::span<const ConnectionSummary> rows) {
    compact_array(out, rows);
}

}  // namespace quelmar::app
