/*
 * Decodes command arguments given as parsed JSON by copying each into a fresh `JsonTape` and
 * running the same tape readers the workspace text uses on its root node. Errors and rules are
 * therefore shared between both sources.
 */
#include "quelmar/app/argument_readers.hpp"

#include <nlohmann/json.hpp>

#include "json_tape.hpp"
#include "record_readers.hpp"

namespace quelmar::app {

namespace {

// Every argument is copied into a tape and read there by the same rules as the workspace text;
// a parsed object iterates its keys in ascending byte order, which the tape keeps.
template <class Read>
auto read_argument(const nlohmann::json& value, Read&& read) {
    // A new tape for every call, so no state carries over between arguments.
    JsonTape t;
    t.append(value);
    // The tape starts empty, so the appended value's root is node 0.
    return read(t, 0);
}

}  // namespace

ArgumentResult<ConnectionDef> connection_def_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::connection_def_from);
}

ArgumentResult<std::vector<PollDef>> poll_defs_from_json(const nlohmann::json& value) {
    // `poll_defs_from` also takes a path mode, so it is wrapped to fit the two-argument shape
    // `read_argument` calls.
    return read_argument(value, [](const JsonTape& t, std::size_t i) {
        return tape::poll_defs_from(t, i, tape::Path::Direct);
    });
}

ArgumentResult<WriteOp> write_op_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::write_op_from);
}

ArgumentResult<RegisterTable> register_table_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::register_table_from);
}

ArgumentResult<BitTable> bit_table_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::bit_table_from);
}

ArgumentResult<std::uint64_t> u64_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::unsigned_from<std::uint64_t>);
}

ArgumentResult<std::uint16_t> u16_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::unsigned_from<std::uint16_t>);
}

ArgumentResult<std::vector<std::uint16_t>> register_values_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::register_values_from);
}

ArgumentResult<std::vector<bool>> bit_values_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::bit_values_from);
}

ArgumentResult<std::string> text_from_json(const nlohmann::json& value) {
    return read_argument(value, tape::text_from);
}

}  // namespace quelmar::app
