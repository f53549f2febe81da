// Any JSON value offered as a command argument, given to every argument reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "quelmar/app/argument_readers.hpp"
#include "quelmar/app/record_writers.hpp"
#include "quelmar/app/workspace.hpp"

using namespace quelmar::app;
using nlohmann::json;

namespace {

template <class T>
void check_failure_has_text(const ArgumentResult<T>& result) {
    if (!result) FUZZ_CHECK(!result.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json value = json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;

    check_failure_has_text(write_op_from_json(value));
    check_failure_has_text(register_table_from_json(value));
    check_failure_has_text(bit_table_from_json(value));
    check_failure_has_text(u64_from_json(value));
    check_failure_has_text(u16_from_json(value));
    check_failure_has_text(register_values_from_json(value));
    check_failure_has_text(bit_values_from_json(value));

    const auto polls = poll_defs_from_json(value);
    check_failure_has_text(polls);
    if (polls) {
        std::string out;
        poll_defs_to_json(out, polls.value());
        const auto again = poll_defs_from_json(json::parse(out));
        FUZZ_CHECK(again && again.value() == polls.value());
    }

    // A parsed value holds each key once, in byte order; written out as text and read as a
    // workspace's definition it must decode the same, to the same message.
    const auto def = connection_def_from_json(value);
    const auto in_text =
        workspace_from_json(R"({"version":1,"connections":[{"id":1,"def":)" + value.dump() + "}]}");
    FUZZ_CHECK(bool(def) == bool(in_text));
    if (def) {
        FUZZ_CHECK(in_text.value().connections.at(0).def == def.value());
        std::string out;
        connection_def_to_json(out, def.value());
        const auto again = connection_def_from_json(json::parse(out));
        FUZZ_CHECK(again && again.value() == def.value());
    } else {
        FUZZ_CHECK(
            in_text.error().starts_with("invalid workspace file: " + def.error() + " at line "));
    }
    return 0;
}
