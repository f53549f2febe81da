#pragma once
// The decoding rules of every record, applied to a value held in a JsonTape. The workspace reader
// and the command-argument readers both come here, so the two paths share one set of rules and
// messages; what differs between them is said by the Path argument.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_tape.hpp"
#include "quelmar/app/command_records.hpp"
#include "quelmar/app/definitions.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::app::tape {

template <class T>
using Decoded = modbus::Result<T, std::string>;

// A value inside a connection definition or a write request is read from a buffered copy;
// a poll of set_polls is read straight from the command's parsed argument, which reports surplus
// array elements in its own words and takes only null as the value of a one-member enum object.
enum class Path { Buffered, Direct };

template <class T>
Decoded<T> unsigned_from(const JsonTape& t, std::size_t i);  // T: u8, u16, u32 or u64

Decoded<std::string> text_from(const JsonTape& t, std::size_t i);
Decoded<bool> boolean_from(const JsonTape& t, std::size_t i);

// A tag: a string naming one of `names`; gives its index.
Decoded<std::size_t> variant_from(const JsonTape& t, std::size_t i,
                                  std::span<const std::string_view> names);

Decoded<ConnectionDef> connection_def_from(const JsonTape& t, std::size_t i);
Decoded<std::vector<PollDef>> poll_defs_from(const JsonTape& t, std::size_t i, Path path);
Decoded<WriteOp> write_op_from(const JsonTape& t, std::size_t i);
Decoded<RegisterTable> register_table_from(const JsonTape& t, std::size_t i);
Decoded<BitTable> bit_table_from(const JsonTape& t, std::size_t i);
Decoded<std::vector<std::uint16_t>> register_values_from(const JsonTape& t, std::size_t i);
Decoded<std::vector<bool>> bit_values_from(const JsonTape& t, std::size_t i);

}  // namespace quelmar::app::tape
