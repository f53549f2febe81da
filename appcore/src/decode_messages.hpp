#pragma once
// The messages a user sees when a value cannot be decoded into a record, with the descriptions of
// the JSON values found. One set, used by the workspace reader and the command-argument readers.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json_tape.hpp"

namespace quelmar::app::messages {

// Shortest text that reads back as the same double, with ".0" on whole numbers (1.0, 2.5,
// 1e300, 1.5e-7, inf).
std::string float_text(double value);

// "null", "boolean `true`", "integer `-1`", "floating point `1.0`", "string \"x\"", "sequence"
// or "map".
std::string describe(const JsonTape& tape, std::size_t i);

std::string invalid_type(const JsonTape& tape, std::size_t i, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string elements_in_sequence(std::size_t count);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> accepted);

}  // namespace quelmar::app::messages
