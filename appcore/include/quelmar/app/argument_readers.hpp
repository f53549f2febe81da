#pragma once
// Readers of the commands' arguments, each taking the parsed JSON value of one argument and
// giving the record or the message that says why it does not decode. Object members are taken in
// ascending byte order of their keys, and no message carries a place in a text.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quelmar/app/command_records.hpp"
#include "quelmar/app/definitions.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::app {

template <class T>
using ArgumentResult = modbus::Result<T, std::string>;

// def of add_connection.
ArgumentResult<ConnectionDef> connection_def_from_json(const nlohmann::json& value);
// polls of set_polls.
ArgumentResult<std::vector<PollDef>> poll_defs_from_json(const nlohmann::json& value);
// op of write_value.
ArgumentResult<WriteOp> write_op_from_json(const nlohmann::json& value);
// table of set_slave_registers and set_slave_bits.
ArgumentResult<RegisterTable> register_table_from_json(const nlohmann::json& value);
ArgumentResult<BitTable> bit_table_from_json(const nlohmann::json& value);
// The plain arguments: id, start, and the values of the slave-map edits.
ArgumentResult<std::uint64_t> u64_from_json(const nlohmann::json& value);
ArgumentResult<std::uint16_t> u16_from_json(const nlohmann::json& value);
ArgumentResult<std::vector<std::uint16_t>> register_values_from_json(const nlohmann::json& value);
ArgumentResult<std::vector<bool>> bit_values_from_json(const nlohmann::json& value);
// json of load_workspace: the document's text.
ArgumentResult<std::string> text_from_json(const nlohmann::json& value);

}  // namespace quelmar::app
