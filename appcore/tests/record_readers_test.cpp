// The decoding rules of the definition records, each case run on both paths (workspace text and
// command argument), which must give the same message wherever the order of members cannot
// matter.

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "def_paths.hpp"
#include "quelmar/app/record_writers.hpp"

namespace quelmar::app {
namespace {

using testing_paths::def_from_argument;
using testing_paths::def_from_text;

// Ends with a comma, so each case appends its own port, unit_id and timeout_ms members and the
// closing brace.
const std::string master_head = R"("kind":"tcp_master","name":"M","host":"h",)";
// A complete tcp_master object without its closing brace; cases append optional members such as
// polls and then "}".
const std::string master = "{" + master_head + R"("port":502,"unit_id":1,"timeout_ms":5)";
// Has neither braces nor a trailing comma: cases wrap it in "{...}" and start any extra member
// with a comma.
const std::string slave_head =
    R"("kind":"tcp_slave","name":"S","bind_host":"0.0.0.0","bind_port":0)";
// Has every rtu_master member except parity, which each case supplies or leaves out to test that
// parity is required.
const std::string rtu_head =
    R"("kind":"rtu_master","name":"R","port":"COM1","baud":9600,"data_bits":8,)"
    R"("stop_bits":1,"unit_id":1,"timeout_ms":5)";
// Lacks interval_ms and enabled, which the poll cases add in varying forms.
const std::string poll_head = R"("id":1,"name":"P","function":"read_coils","start":0,"qty":1)";

// A record text that must be refused: name becomes the test's suffix, def is fed verbatim to both
// decoders, and message is the exact error both must return.
struct RefusedCase {
    const char* name;
    std::string def;
    std::string message;
    // Lets a failing case be printed as its name and input text instead of raw bytes.
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name << ": " << c.def; }
};

// Each case is named in its table, so that a failing one can be told from its neighbours.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

// One parameterised suite, instantiated below once per group of refusal rules.
class RefusedOnBothPaths : public testing::TestWithParam<RefusedCase> {};

// The same text is decoded as workspace text and as a command argument. ASSERT_FALSE comes before
// error() so that an unexpected success stops the test instead of reading an error that is not
// there.
TEST_P(RefusedOnBothPaths, WithTheSameMessage) {
    const auto text = def_from_text(GetParam().def);
    ASSERT_FALSE(text) << GetParam().def;
    EXPECT_EQ(text.error(), GetParam().message);
    const auto argument = def_from_argument(GetParam().def);
    ASSERT_FALSE(argument) << GetParam().def;
    EXPECT_EQ(argument.error(), GetParam().message);
}

// Any top-level scalar is refused with the enum's description. An array and an object are both
// taken as a record shape, so either one empty reports the missing `kind`. In the array shape the
// first element is the tag, which is why [{}] reports a map where a variant identifier was
// expected. The tag member's name and value are matched case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RefusedOnBothPaths,
    testing::Values(
        RefusedCase{"string", R"("x")",
                    R"(invalid type: string "x", expected internally tagged enum ConnectionDef)"},
        RefusedCase{"number", "5",
                    "invalid type: integer `5`, expected internally tagged enum ConnectionDef"},
        RefusedCase{"null", "null",
                    "invalid type: null, expected internally tagged enum ConnectionDef"},
        RefusedCase{"boolean", "true",
                    "invalid type: boolean `true`, expected internally tagged enum ConnectionDef"},
        RefusedCase{"empty_array", "[]", "missing field `kind`"},
        RefusedCase{"empty_object", "{}", "missing field `kind`"},
        RefusedCase{"tag_capitalised", R"({"name":"x","Kind":"tcp_master"})",
                    "missing field `kind`"},
        RefusedCase{"tag_number", R"({"kind":5})",
                    "invalid type: integer `5`, expected variant identifier"},
        RefusedCase{"tag_array", R"({"kind":["tcp_master"]})",
                    "invalid type: sequence, expected variant identifier"},
        RefusedCase{"positional_tag_object", R"([{}])",
                    "invalid type: map, expected variant identifier"},
        RefusedCase{"tag_upper_case", R"({"kind":"TCP_MASTER"})",
                    "unknown variant `TCP_MASTER`, expected one of `tcp_master`, `rtu_master`, "
                    "`tcp_slave`"},
        // The tag is resolved before any member, wherever it stands.
        RefusedCase{"unknown_tag_after_bad_member", R"({"name":5,"kind":"tcp"})",
                    "unknown variant `tcp`, expected one of `tcp_master`, `rtu_master`, "
                    "`tcp_slave`"}),
    case_name);

// Each integer member is checked against its width: port and bind_port u16, unit_id u8, baud u32,
// timeout_ms u64. An integer out of range is an "invalid value", and any other JSON kind is an
// "invalid type". Refused strings are quoted with their escapes as written. In baud_too_wide, the
// width error is returned although later members are also missing, so a bad member is reported
// before any missing field. polls and map may be absent but not null.
INSTANTIATE_TEST_SUITE_P(
    MembersAndWidths, RefusedOnBothPaths,
    testing::Values(
        RefusedCase{"missing_port", "{" + master_head + R"("unit_id":1,"timeout_ms":5})",
                    "missing field `port`"},
        RefusedCase{"missing_name",
                    R"({"kind":"tcp_master","Name":"M","host":"h","port":1,"unit_id":1,)"
                    R"("timeout_ms":5})",
                    "missing field `name`"},
        RefusedCase{"missing_bind_port",
                    "{" + slave_head.substr(0, slave_head.find(",\"bind_port")) + "}",
                    "missing field `bind_port`"},
        RefusedCase{"port_too_wide",
                    "{" + master_head + R"("port":70000,"unit_id":1,"timeout_ms":5})",
                    "invalid value: integer `70000`, expected u16"},
        RefusedCase{"unit_negative", "{" + master_head + R"("port":1,"unit_id":-1,"timeout_ms":5})",
                    "invalid value: integer `-1`, expected u8"},
        RefusedCase{"unit_too_wide",
                    "{" + master_head + R"("port":1,"unit_id":256,"timeout_ms":5})",
                    "invalid value: integer `256`, expected u8"},
        RefusedCase{"unit_null", "{" + master_head + R"("port":1,"unit_id":null,"timeout_ms":5})",
                    "invalid type: null, expected u8"},
        RefusedCase{"port_float", "{" + master_head + R"("port":502.0,"unit_id":1,"timeout_ms":5})",
                    "invalid type: floating point `502.0`, expected u16"},
        RefusedCase{"port_string",
                    "{" + master_head + R"("port":"502","unit_id":1,"timeout_ms":5})",
                    R"(invalid type: string "502", expected u16)"},
        RefusedCase{"port_string_escaped",
                    "{" + master_head + R"("port":"a\"b\\c","unit_id":1,"timeout_ms":5})",
                    R"(invalid type: string "a\"b\\c", expected u16)"},
        RefusedCase{"port_boolean",
                    "{" + master_head + R"("port":false,"unit_id":1,"timeout_ms":5})",
                    "invalid type: boolean `false`, expected u16"},
        RefusedCase{"port_array", "{" + master_head + R"("port":[],"unit_id":1,"timeout_ms":5})",
                    "invalid type: sequence, expected u16"},
        RefusedCase{"port_object", "{" + master_head + R"("port":{},"unit_id":1,"timeout_ms":5})",
                    "invalid type: map, expected u16"},
        RefusedCase{"timeout_negative",
                    "{" + master_head + R"("port":1,"unit_id":1,"timeout_ms":-5})",
                    "invalid value: integer `-5`, expected u64"},
        // Beyond the u64 range a number is a floating point.
        RefusedCase{
            "timeout_beyond_u64",
            "{" + master_head + R"("port":1,"unit_id":1,"timeout_ms":18446744073709551616})",
            "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        RefusedCase{"bind_port_too_wide",
                    R"({"kind":"tcp_slave","name":"S","bind_host":"::","bind_port":65536})",
                    "invalid value: integer `65536`, expected u16"},
        RefusedCase{"name_number",
                    R"({"kind":"tcp_master","name":7,"host":"h","port":1,"unit_id":1,)"
                    R"("timeout_ms":5})",
                    "invalid type: integer `7`, expected a string"},
        RefusedCase{"baud_too_wide",
                    R"({"kind":"rtu_master","name":"R","port":"COM1","baud":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
        RefusedCase{"slave_unit_string", "{" + slave_head + R"(,"unit_id":"x"})",
                    R"(invalid type: string "x", expected u8)"},
        RefusedCase{"polls_null", master + R"(,"polls":null})",
                    "invalid type: null, expected a sequence"},
        RefusedCase{"polls_object", master + R"(,"polls":{}})",
                    "invalid type: map, expected a sequence"},
        RefusedCase{"map_null", "{" + slave_head + R"(,"map":null})",
                    "invalid type: null, expected struct MapDef"}),
    case_name);

// A poll given positionally must have exactly 7 elements. Too few and too many produce differently
// worded messages. A poll's function and an RTU parity each take either a lower-case string or an
// object with one key whose value is a unit. A number there is "expected string or map", and any
// other value under the key is "expected unit". Map tables hold ranges, each an object or a
// [start, values] pair; bits must be booleans and registers must fit u16.
INSTANTIATE_TEST_SUITE_P(
    NestedRecords, RefusedOnBothPaths,
    testing::Values(
        RefusedCase{"poll_null", master + R"(,"polls":[null]})",
                    "invalid type: null, expected struct PollDef"},
        // Declared order decides which missing member is named.
        RefusedCase{"poll_missing_qty",
                    master + R"(,"polls":[{"enabled":true,"id":1,"name":"P","function":)"
                             R"("read_coils","start":0,"interval_ms":1}]})",
                    "missing field `qty`"},
        RefusedCase{"poll_enabled_number",
                    master + R"(,"polls":[{)" + poll_head + R"(,"interval_ms":1,"enabled":1}]})",
                    "invalid type: integer `1`, expected a boolean"},
        RefusedCase{"poll_positional_short", master + R"(,"polls":[[1,"P","read_coils"]]})",
                    "invalid length 3, expected struct PollDef with 7 elements"},
        RefusedCase{"poll_positional_long",
                    master + R"(,"polls":[[1,"P","read_coils",0,1,1,true,8]]})",
                    "invalid length 8, expected 7 elements in sequence"},
        RefusedCase{"poll_function_upper_case",
                    master + R"(,"polls":[[1,"P","READ_COILS",0,1,1,true]]})",
                    "unknown variant `READ_COILS`, expected one of `read_coils`, "
                    "`read_discrete_inputs`, `read_holding`, `read_input`"},
        RefusedCase{"poll_function_number", master + R"(,"polls":[[1,"P",2,0,1,1,true]]})",
                    "invalid type: integer `2`, expected string or map"},
        RefusedCase{"poll_function_value_array",
                    master + R"(,"polls":[[1,"P",{"read_coils":[]},0,1,1,true]]})",
                    "invalid type: sequence, expected unit"},
        RefusedCase{"parity_empty_object", "{" + rtu_head + R"(,"parity":{}})",
                    "invalid value: map, expected map with a single key"},
        RefusedCase{"parity_two_members", "{" + rtu_head + R"(,"parity":{"odd":null,"even":null}})",
                    "invalid value: map, expected map with a single key"},
        RefusedCase{"parity_value_number", "{" + rtu_head + R"(,"parity":{"odd":5}})",
                    "invalid type: integer `5`, expected unit"},
        RefusedCase{"parity_value_object", "{" + rtu_head + R"(,"parity":{"odd":{"a":1}}})",
                    "invalid type: map, expected unit"},
        RefusedCase{"parity_object_capitalised", "{" + rtu_head + R"(,"parity":{"Odd":null}})",
                    "unknown variant `Odd`, expected one of `none`, `even`, `odd`"},
        RefusedCase{"parity_capitalised", "{" + rtu_head + R"(,"parity":"Even"})",
                    "unknown variant `Even`, expected one of `none`, `even`, `odd`"},
        RefusedCase{"parity_null", "{" + rtu_head + R"(,"parity":null})",
                    "invalid type: null, expected string or map"},
        RefusedCase{"missing_parity", "{" + rtu_head + "}", "missing field `parity`"},
        RefusedCase{"map_table_null", "{" + slave_head + R"(,"map":{"holding":null}})",
                    "invalid type: null, expected a sequence"},
        RefusedCase{"map_range_number", "{" + slave_head + R"(,"map":{"input":[5]}})",
                    "invalid type: integer `5`, expected struct RegRange"},
        RefusedCase{"map_range_positional_short", "{" + slave_head + R"(,"map":{"coils":[[0]]}})",
                    "invalid length 1, expected struct BitRange with 2 elements"},
        RefusedCase{"map_range_missing_start",
                    "{" + slave_head + R"(,"map":{"holding":[{"values":[]}]}})",
                    "missing field `start`"},
        RefusedCase{"map_bit_number",
                    "{" + slave_head + R"(,"map":{"discrete":[{"start":0,"values":[1]}]}})",
                    "invalid type: integer `1`, expected a boolean"},
        RefusedCase{"map_register_too_wide",
                    "{" + slave_head + R"(,"map":{"holding":[[0,[1,70000]]]}})",
                    "invalid value: integer `70000`, expected u16"},
        RefusedCase{"map_positional_long", "{" + slave_head + R"(,"map":[[],[],[],[],[]]})",
                    "invalid length 5, expected 4 elements in sequence"},
        RefusedCase{"map_string", "{" + slave_head + R"(,"map":"none"})",
                    R"(invalid type: string "none", expected struct MapDef)"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    PositionalForms, RefusedOnBothPaths,
    testing::Values(
        // The tag is not counted in the lengths.
        RefusedCase{"tcp_master_short", R"(["tcp_master","Field master","127.0.0.1",502])",
                    "invalid length 3, expected struct variant ConnectionDef::TcpMaster with 6 "
                    "elements"},
        RefusedCase{"tcp_master_long", R"(["tcp_master","M","h",1,1,5,[],"surplus"])",
                    "invalid length 7, expected 6 elements in sequence"},
        RefusedCase{"rtu_master_short", R"(["rtu_master","R","COM1",9600,8,"none",1,1])",
                    "invalid length 7, expected struct variant ConnectionDef::RtuMaster with 9 "
                    "elements"},
        RefusedCase{"tcp_slave_short", R"(["tcp_slave","Quelmar device","127.0.0.1",0])",
                    "invalid length 3, expected struct variant ConnectionDef::TcpSlave with 5 "
                    "elements"},
        RefusedCase{"tcp_slave_long", R"(["tcp_slave","S","h",0,null,{},1])",
                    "invalid length 6, expected 5 elements in sequence"}),
    case_name);

// Numbers with a fraction or exponent are described in their shortest round-trip form.
INSTANTIATE_TEST_SUITE_P(
    FloatDescriptions, RefusedOnBothPaths, testing::ValuesIn([] {
        // Built in a lambda so that each case's text and message come from one table row.
        std::vector<RefusedCase> cases;
        // Each row is the case name, the number as written, and the form the error message must
        // show. For example, "1e2" shows as "100.0". 1e15 is still written out while 1e16 uses an
        // exponent; 0.00001 is written out while 0.000001 becomes 1e-6.
        for (auto [name, written, shown] :
             std::vector<std::tuple<const char*, std::string, std::string>>{
                 {"fraction_zero", "1.0", "1.0"},
                 {"exponent", "1e2", "100.0"},
                 {"negative_trailing_zero", "-2.50", "-2.5"},
                 {"thousandth", "0.001", "0.001"},
                 {"negative_zero", "-0.0", "-0.0"},
                 {"fraction", "123.456", "123.456"},
                 {"e15_written_out", "1e15", "1000000000000000.0"},
                 {"e16_as_exponent", "1e16", "1e16"},
                 {"integer_beyond_u64", "12345678901234567890123", "1.2345678901234568e22"},
                 {"e_minus_4_written_out", "0.0001", "0.0001"},
                 {"e_minus_5_written_out", "0.00001", "0.00001"},
                 {"e_minus_6_as_exponent", "0.000001", "1e-6"},
                 {"small_with_fraction", "1.5e-7", "1.5e-7"},
                 {"huge", "1e300", "1e300"}}) {
            // The number is placed in port, a u16 member, so every row is refused as a floating
            // point and only the number's description differs.
            cases.push_back(
                {name,
                 "{" + master_head + R"("port":)" + written + R"(,"unit_id":1,"timeout_ms":5})",
                 "invalid type: floating point `" + shown + "`, expected u16"});
        }
        return cases;
    }()),
    case_name);

// A text that must decode on both paths to exactly the expected record.
struct AcceptedCase {
    const char* name;
    std::string def;
    ConnectionDef expected;
    friend void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name << ": " << c.def; }
};

class AcceptedOnBothPaths : public testing::TestWithParam<AcceptedCase> {};

// Decodes once per path. The ASSERT comes before value() so a refused text stops the test with its
// error message.
TEST_P(AcceptedOnBothPaths, AsTheSameRecord) {
    for (const auto& decoded : {def_from_text(GetParam().def), def_from_argument(GetParam().def)}) {
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded.value(), GetParam().expected) << GetParam().def;
    }
}

// The poll built from poll_head's members with interval 9 and enabled true. It matches the
// positional form [1,"P","read_coils",0,1,9,true].
const PollDef poll{1, "P", PollFunction::ReadCoils, 0, 1, 9, true};
// Absent polls and "polls":[] must both produce this empty-polls master.
const TcpMaster bare_master{"M", "h", 502, 1, 5, {}};
const TcpMaster polling_master{"M", "h", 502, 1, 5, {poll}};
// An absent unit_id, a null unit_id and an empty or absent map all decode to this slave.
const TcpSlave bare_slave{"S", "0.0.0.0", 0, std::nullopt, {}};

// Only the parity differs between the RTU cases.
RtuMaster rtu(Parity parity) {
    return RtuMaster{"R", "COM1", 9600, 8, parity, 1, 1, 5, {}};
}

// The tag may come last in an object. Unknown members are skipped even when they differ from a
// real member only in case, like "Name":7, and even when repeated. In array form, a slave's
// trailing map may be left off or given as an empty array, and a master's polls may be left off or
// given in full.
INSTANTIATE_TEST_SUITE_P(
    Defaults, AcceptedOnBothPaths,
    testing::Values(
        AcceptedCase{"master_without_polls", master + "}", bare_master},
        AcceptedCase{"master_empty_polls", master + R"(,"polls":[]})", bare_master},
        AcceptedCase{"tag_last",
                     R"({"name":"M","host":"h","port":502,"unit_id":1,"timeout_ms":5,)"
                     R"("kind":"tcp_master"})",
                     bare_master},
        // Members the record does not list are skipped, and may repeat.
        AcceptedCase{"unknown_members_skipped",
                     master + R"(,"bind_host":"x","Name":7,"comment":1,"comment":[{}]})",
                     bare_master},
        AcceptedCase{"slave_bare", "{" + slave_head + "}", bare_slave},
        AcceptedCase{"slave_unit_null", "{" + slave_head + R"(,"unit_id":null})", bare_slave},
        AcceptedCase{"slave_map_empty", "{" + slave_head + R"(,"map":{}})", bare_slave},
        AcceptedCase{"slave_unit_255", "{" + slave_head + R"(,"unit_id":255})",
                     TcpSlave{"S", "0.0.0.0", 0, 255, {}}},
        AcceptedCase{"slave_positional_without_map", R"(["tcp_slave","S","0.0.0.0",0,null])",
                     bare_slave},
        AcceptedCase{"slave_positional_map_array", R"(["tcp_slave","S","0.0.0.0",0,null,[]])",
                     bare_slave},
        AcceptedCase{"master_positional", R"(["tcp_master","M","h",502,1,5])", bare_master},
        AcceptedCase{"master_positional_with_polls",
                     R"(["tcp_master","M","h",502,1,5,[[1,"P","read_coils",0,1,9,true]]])",
                     polling_master}),
    case_name);

// The top of each integer range is accepted. Parity and function accept the string form and the
// one-key object form with null or {} as its value. A map in array form fills holding, input,
// coils and discrete in that order, and omitted trailing tables stay empty. Escaped characters are
// stored as raw bytes, zero byte included, so the expected host is built with an explicit length
// of 3.
INSTANTIATE_TEST_SUITE_P(
    ValuesAndEnums, AcceptedOnBothPaths,
    testing::Values(
        AcceptedCase{
            "widest_values",
            "{" + master_head + R"("port":65535,"unit_id":255,"timeout_ms":18446744073709551615})",
            TcpMaster{"M", "h", 65535, 255, 18446744073709551615u, {}}},
        AcceptedCase{"parity_string", "{" + rtu_head + R"(,"parity":"even"})", rtu(Parity::Even)},
        AcceptedCase{"parity_object", "{" + rtu_head + R"(,"parity":{"odd":null}})",
                     rtu(Parity::Odd)},
        AcceptedCase{"parity_empty_object_value", "{" + rtu_head + R"(,"parity":{"none":{}}})",
                     rtu(Parity::None)},
        AcceptedCase{"function_empty_object_value",
                     master + R"(,"polls":[[1,"P",{"read_coils":{}},0,1,9,true]]})",
                     polling_master},
        // The live map refuses ranges past address 65535, not the decoder.
        AcceptedCase{
            "map_past_address_65535",
            "{" + slave_head +
                R"(,"map":{"holding":[{"start":65530,"values":)"
                R"([1,2,3,4,5,6,7,8,9,10]}],"coils":[[0,[true,false]]]}})",
            TcpSlave{"S",
                     "0.0.0.0",
                     0,
                     std::nullopt,
                     {{{65530, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, {}, {{0, {true, false}}}, {}}}},
        AcceptedCase{"map_positional", "{" + slave_head + R"(,"map":[[],[[7,[1]]]]})",
                     TcpSlave{"S", "0.0.0.0", 0, std::nullopt, {{}, {{7, {1}}}, {}, {}}}},
        AcceptedCase{"texts_with_escapes",
                     R"({"kind":"tcp_master","name":"","host":"\u00e9\u0000","port":0,)"
                     R"("unit_id":0,"timeout_ms":0})",
                     TcpMaster{"", std::string("\xc3\xa9\0", 3), 0, 0, 0, {}}}),
    case_name);

// A slave decoded with only its required members is written back with every member. The absent
// unit_id appears as null and all four map tables appear empty, in the order holding, input,
// coils, discrete, with no whitespace.
TEST(SlaveDefaults, AreWrittenBackInFull) {
    const auto decoded =
        def_from_text(R"({"kind":"tcp_slave","name":"Quelmar device","bind_host":"0.0.0.0",)"
                      R"("bind_port":502})");
    ASSERT_TRUE(decoded);
    std::string out;
    connection_def_to_json(out, decoded.value());
    EXPECT_EQ(out, R"({"kind":"tcp_slave","name":"Quelmar device","bind_host":"0.0.0.0",)"
                   R"("bind_port":502,"unit_id":null,"map":{"holding":[],"input":[],"coils":[],)"
                   R"("discrete":[]}})");
}

}  // namespace
}  // namespace quelmar::app
