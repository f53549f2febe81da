// The readers of command arguments: write requests, table selectors, poll lists of set_polls
// and the plain arguments, each from an already-parsed value.

#include "quelmar/app/argument_readers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>

namespace quelmar::app {
namespace {

using nlohmann::json;

// The decoded value shown as text, or the message, so that one table covers both outcomes.
using Reader = std::function<std::string(const json&)>;

// Wraps a decoder and a printer into one Reader. A success becomes the printer's text, and a
// failure becomes "error: " followed by the decoder's message. This lets a single expected string
// per case check both outcomes: "coil 5 on" for a decoded op, "error: missing field `on`" for a
// refused one.
template <class T, class Show>
Reader reader(ArgumentResult<T> (*read)(const json&), Show show) {
    // Both the function pointer and the printer are captured by value. The namespace-scope Readers
    // below therefore hold everything they call and depend on nothing outside them.
    return [read, show](const json& value) {
        auto r = read(value);
        return r ? show(r.value()) : "error: " + r.error();
    };
}

// Prints a decoded write op in a compact form. For example,
// {"op":"register","addr":3,"value":65535} gives "register 3 65535". Coils and registers lists end
// each value with ';', so [1,2] prints as "[1;2;]", [] prints as "[]", and boolean coil values
// print as 1 or 0.
std::string show_op(const WriteOp& op) {
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, write_op::Coil>) {
                return "coil " + std::to_string(o.addr) + (o.on ? " on" : " off");
            } else if constexpr (std::is_same_v<T, write_op::Register>) {
                return "register " + std::to_string(o.addr) + " " + std::to_string(o.value);
            } else {
                // This branch serves every alternative that is not Coil or Register, because both
                // list variants have start and values. Only the prefix word tells them apart.
                std::string s = (std::is_same_v<T, write_op::Coils> ? "coils " : "registers ") +
                                std::to_string(o.start) + " [";
                for (auto v : o.values) s += std::to_string(v) + ";";
                return s + "]";
            }
        },
        op);
}

// Prints each poll as id, name, function as its integer, start, qty, interval and on/off, closing
// each with ';'. For example, the "objects_and_arrays" case gives "1 A 2 0 8 700 on;2 B 3 1 2 3
// off;". An empty list prints as "", which the "empty" case expects.
std::string show_polls(const std::vector<PollDef>& polls) {
    std::string s;
    for (const auto& p : polls) {
        s += std::to_string(p.id) + " " + p.name + " " + std::to_string(int(p.function)) + " " +
             std::to_string(p.start) + " " + std::to_string(p.qty) + " " +
             std::to_string(p.interval_ms) + (p.enabled ? " on;" : " off;");
    }
    return s;
}

// Integers print directly. Any other type is walked as a sequence, each element followed by ';'.
// So [0,65535] gives "0;65535;", and vector<bool> [true,false] gives "1;0;".
template <class T>
std::string show_number(T v) {
    if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else {
        std::string s;
        for (auto e : v) s += std::to_string(e) + ";";
        return s;
    }
}

// One Reader per argument kind, which the case tables below pick from. Tables print as their enum
// integers: holding and coils as 0, input and discrete as 1.
const Reader op = reader(write_op_from_json, show_op);
const Reader registers =
    reader(register_table_from_json, [](RegisterTable t) { return std::to_string(int(t)); });
const Reader bits = reader(bit_table_from_json, [](BitTable t) { return std::to_string(int(t)); });
const Reader polls = reader(poll_defs_from_json, show_polls);
const Reader u64 = reader(u64_from_json, show_number<std::uint64_t>);
const Reader u16 = reader(u16_from_json, show_number<std::uint16_t>);
const Reader register_values =
    reader(register_values_from_json, show_number<std::vector<std::uint16_t>>);
const Reader bit_values = reader(bit_values_from_json, show_number<std::vector<bool>>);

// One row of a table: the reader under test, the argument text and the expected print or message.
struct ArgumentCase {
    // Becomes the test's name through case_name, so it must be unique within its suite and use
    // only letters, digits and underscores.
    const char* name;
    Reader read;
    const char* argument;  // JSON text, parsed as the shell would
    const char* expected;
    // Makes gtest show the case name and argument text when a case fails, instead of raw bytes.
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) {
        *os << c.name << ": " << c.argument;
    }
};

class Arguments : public testing::TestWithParam<ArgumentCase> {};

// The argument text is parsed first, then handed to the reader. Malformed JSON would throw from
// json::parse rather than reach the reader, so every argument here must be valid JSON.
TEST_P(Arguments, DecodeOrGiveTheirMessage) {
    EXPECT_EQ(GetParam().read(json::parse(GetParam().argument)), GetParam().expected)
        << GetParam().argument;
}

// Names each instantiated test after its case rather than after its index.
std::string case_name(const testing::TestParamInfo<ArgumentCase>& info) {
    return info.param.name;
}

// Write ops may come as an object, with members in any order and other variants' members ignored,
// or as a positional array [op, first, second]. Missing fields are reported in declared order: op,
// then addr or start, then on, value or values. In a positional array, the length in the message
// counts only the elements after op, so ["coil",7] reports length 1.
INSTANTIATE_TEST_SUITE_P(
    WriteOps, Arguments,
    testing::Values(
        ArgumentCase{"coil_members_in_any_order", op, R"({"addr":5,"op":"coil","on":true})",
                     "coil 5 on"},
        ArgumentCase{"coil_op_last", op, R"({"on":true,"addr":5,"op":"coil"})", "coil 5 on"},
        ArgumentCase{"other_variants_members_skipped", op,
                     R"({"op":"coil","addr":1,"on":true,"value":9})", "coil 1 on"},
        ArgumentCase{"register", op, R"({"op":"register","addr":3,"value":65535})",
                     "register 3 65535"},
        ArgumentCase{"empty_coils", op, R"({"op":"coils","start":0,"values":[]})", "coils 0 []"},
        ArgumentCase{"registers", op, R"({"op":"registers","start":65535,"values":[1,2]})",
                     "registers 65535 [1;2;]"},
        ArgumentCase{"positional", op, R"(["coil",7,false])", "coil 7 off"},
        ArgumentCase{"positional_coils", op, R"(["coils",7,[true,false]])", "coils 7 [1;0;]"},
        ArgumentCase{"missing_on", op, R"({"op":"coil","addr":3})", "error: missing field `on`"},
        ArgumentCase{"addr_before_on", op, R"({"op":"coil"})", "error: missing field `addr`"},
        ArgumentCase{"start_before_values", op, R"({"op":"registers"})",
                     "error: missing field `start`"},
        ArgumentCase{"no_op", op, R"({"addr":3,"on":true})", "error: missing field `op`"},
        ArgumentCase{"empty_array", op, "[]", "error: missing field `op`"},
        ArgumentCase{"unknown_op", op, R"({"op":"write","addr":3,"on":true})",
                     "error: unknown variant `write`, expected one of `coil`, `register`, "
                     "`coils`, `registers`"},
        ArgumentCase{"op_not_a_string", op, R"({"op":1})",
                     "error: invalid type: integer `1`, expected variant identifier"},
        ArgumentCase{"whole_op_a_string", op, R"("coil")",
                     "error: invalid type: string \"coil\", expected internally tagged enum "
                     "WriteOp"},
        ArgumentCase{"value_too_wide", op, R"({"op":"register","addr":3,"value":70000})",
                     "error: invalid value: integer `70000`, expected u16"},
        ArgumentCase{"value_negative", op, R"({"op":"register","addr":1,"value":-1})",
                     "error: invalid value: integer `-1`, expected u16"},
        ArgumentCase{"value_float", op, R"({"op":"register","addr":1,"value":1.0})",
                     "error: invalid type: floating point `1.0`, expected u16"},
        ArgumentCase{"on_not_boolean", op, R"({"op":"coil","addr":1,"on":1})",
                     "error: invalid type: integer `1`, expected a boolean"},
        ArgumentCase{"values_not_array", op, R"({"op":"coils","start":1,"values":true})",
                     "error: invalid type: boolean `true`, expected a sequence"},
        ArgumentCase{"register_values_element", op,
                     R"({"op":"registers","start":1,"values":[1,"2"]})",
                     "error: invalid type: string \"2\", expected u16"},
        // Byte order of the keys: addr sorts before value.
        ArgumentCase{"first_key_reported", op, R"({"value":"x","op":"register","addr":"y"})",
                     "error: invalid type: string \"y\", expected u16"},
        ArgumentCase{"positional_short", op, R"(["coil",7])",
                     "error: invalid length 1, expected struct variant WriteOp::Coil with 2 "
                     "elements"},
        ArgumentCase{"positional_short_registers", op, R"(["registers"])",
                     "error: invalid length 0, expected struct variant WriteOp::Registers with "
                     "2 elements"},
        ArgumentCase{"positional_long", op, R"(["coil",7,false,1])",
                     "error: invalid length 3, expected 2 elements in sequence"}),
    case_name);

// A table may come as a bare string or as an object with exactly one member whose value is null.
// Case matters, a register table name is refused as a bit table, and a member whose value is not
// null is refused as "expected unit".
INSTANTIATE_TEST_SUITE_P(
    Tables, Arguments,
    testing::Values(ArgumentCase{"holding", registers, R"("holding")", "0"},
                    ArgumentCase{"input_object", registers, R"({"input":null})", "1"},
                    ArgumentCase{"coils", bits, R"("coils")", "0"},
                    ArgumentCase{"discrete_object", bits, R"({"discrete":null})", "1"},
                    ArgumentCase{"capital", registers, R"("Holding")",
                                 "error: unknown variant `Holding`, expected `holding` or `input`"},
                    ArgumentCase{
                        "bit_table_pair", bits, R"({"holding":null})",
                        "error: unknown variant `holding`, expected `coils` or `discrete`"},
                    ArgumentCase{"empty_object_value", registers, R"({"input":{}})",
                                 "error: invalid type: map, expected unit"},
                    ArgumentCase{"value_not_null", bits, R"({"coils":false})",
                                 "error: invalid type: boolean `false`, expected unit"},
                    ArgumentCase{"no_member", registers, "{}",
                                 "error: invalid value: map, expected map with a single key"},
                    ArgumentCase{"two_members", registers, R"({"holding":null,"input":null})",
                                 "error: invalid value: map, expected map with a single key"},
                    ArgumentCase{"number", registers, "3",
                                 "error: invalid type: integer `3`, expected string or map"},
                    ArgumentCase{"array", bits, R"(["coils"])",
                                 "error: invalid type: sequence, expected string or map"}),
    case_name);

// A poll list must be an array, and its items may mix objects and 7-element arrays. The function
// may be a string or a single-member object with a null value. Arrays of 6 or 8 elements are
// refused, and an object with several bad members reports the one after which keys sort first.
INSTANTIATE_TEST_SUITE_P(
    SetPolls, Arguments,
    testing::Values(
        ArgumentCase{
            "objects_and_arrays", polls,
            R"([{"id":1,"name":"A","function":"read_holding","start":0,"qty":8,)"
            R"("interval_ms":700,"enabled":true},[2,"B",{"read_input":null},1,2,3,false]])",
            "1 A 2 0 8 700 on;2 B 3 1 2 3 off;"},
        ArgumentCase{"empty", polls, "[]", ""},
        ArgumentCase{"not_a_list", polls, R"({"id":1})",
                     "error: invalid type: map, expected a sequence"},
        ArgumentCase{"surplus_element", polls, R"([[1,"A","read_coils",0,1,1,true,0]])",
                     "error: invalid length 8, expected fewer elements in array"},
        ArgumentCase{"short", polls, R"([[1,"A","read_coils",0,1,1]])",
                     "error: invalid length 6, expected struct PollDef with 7 elements"},
        ArgumentCase{"function_empty_object_refused", polls,
                     R"([[1,"A",{"read_coils":{}},0,1,1,true]])",
                     "error: invalid type: map, expected unit"},
        ArgumentCase{"first_key_reported", polls,
                     R"([{"qty":"x","enabled":1,"id":1,"name":"A","function":"read_coils",)"
                     R"("start":0,"interval_ms":1}])",
                     "error: invalid type: integer `1`, expected a boolean"},
        ArgumentCase{"missing_in_declared_order", polls, R"([{"enabled":true}])",
                     "error: missing field `id`"}),
    case_name);

// The largest u64 is read exactly. One more than that is held by the JSON library as a floating
// point number, which is why the refusal speaks of `1.8446744073709552e19` rather than an integer.
// Strings and null are refused even when they look numeric.
INSTANTIATE_TEST_SUITE_P(
    PlainArguments, Arguments,
    testing::Values(
        ArgumentCase{"id_max", u64, "18446744073709551615", "18446744073709551615"},
        ArgumentCase{"id_beyond", u64, "18446744073709551616",
                     "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
        ArgumentCase{"id_negative", u64, "-1", "error: invalid value: integer `-1`, expected u64"},
        ArgumentCase{"id_string", u64, R"("1")", "error: invalid type: string \"1\", expected u64"},
        ArgumentCase{"start", u16, "65535", "65535"},
        ArgumentCase{"start_too_wide", u16, "65536",
                     "error: invalid value: integer `65536`, expected u16"},
        ArgumentCase{"start_null", u16, "null", "error: invalid type: null, expected u16"},
        ArgumentCase{"register_values", register_values, "[0,65535]", "0;65535;"},
        ArgumentCase{"register_values_bad", register_values, "[0,true]",
                     "error: invalid type: boolean `true`, expected u16"},
        ArgumentCase{"bit_values", bit_values, "[true,false]", "1;0;"},
        ArgumentCase{"bit_values_not_list", bit_values, R"("10")",
                     "error: invalid type: string \"10\", expected a sequence"}),
    case_name);

// The same readers must accept values assembled in C++, not only values parsed from text.
TEST(ArgumentValues, BuiltInCodeReadLikeParsedText) {
    // Integers placed into a value by code are signed in the JSON library; zero and above must
    // read as they would from text.
    EXPECT_EQ(u16(json(502)), "502");
    // Signedness must not let a negative built-in value slip through as a large unsigned one. -3
    // is refused with the same message text would give.
    EXPECT_EQ(u16(json(-3)), "error: invalid value: integer `-3`, expected u16");
    // Every integer here is stored as signed because it is built in code. The decoder must still
    // place bind_port 7 and unit_id 2 into their unsigned fields.
    const json def = {
        {"kind", "tcp_slave"}, {"name", "S"}, {"bind_host", "h"}, {"bind_port", 7}, {"unit_id", 2}};
    const auto decoded = connection_def_from_json(def);
    ASSERT_TRUE(decoded) << decoded.error();
    // The expected slave leaves its fifth member value-initialized, since the definition supplies
    // nothing for it.
    EXPECT_EQ(decoded.value(), ConnectionDef(TcpSlave{"S", "h", 7, 2, {}}));
}

}  // namespace
}  // namespace quelmar::app
