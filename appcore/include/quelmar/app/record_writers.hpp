#pragma once
// The JSON form of every record: one object per record, every member every time, in declared
// order, the tag first. The *_to_json functions append the compact form to `out`.

#include <span>
#include <string>
#include <vector>

#include "quelmar/app/command_records.hpp"
#include "quelmar/app/definitions.hpp"
#include "quelmar/app/json_writer.hpp"

namespace quelmar::app {

void write_json(JsonWriter& w, const ConnectionDef& def);
void write_json(JsonWriter& w, const PollDef& poll);
void write_json(JsonWriter& w, const MapDef& map);
void write_json(JsonWriter& w, const RegRange& range);
void write_json(JsonWriter& w, const BitRange& range);
void write_json(JsonWriter& w, const ConnectionSummary& summary);

// The member "values" with its array, as it stands in a range and in a poll-outcome event.
void write_values(JsonWriter& w, std::span<const std::uint16_t> values);
void write_values(JsonWriter& w, const std::vector<bool>& values);

void connection_def_to_json(std::string& out, const ConnectionDef& def);
void poll_def_to_json(std::string& out, const PollDef& poll);
void map_def_to_json(std::string& out, const MapDef& map);
void reg_range_to_json(std::string& out, const RegRange& range);
void bit_range_to_json(std::string& out, const BitRange& range);
void connection_summary_to_json(std::string& out, const ConnectionSummary& summary);
void register_values_to_json(std::string& out, std::span<const std::uint16_t> values);
void bit_values_to_json(std::string& out, const std::vector<bool>& values);

// Arrays of records, as the connection list and the poll list are answered.
void poll_defs_to_json(std::string& out, std::span<const PollDef> polls);
void connection_summaries_to_json(std::string& out, std::span<const ConnectionSummary> rows);

}  // namespace quelmar::app
