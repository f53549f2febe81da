// The decoding rules of the definition records, each case run on both paths (workspace text and
// command argument), which must give the same message wherever the order of members cannot
// matter.

#include <gtest/gtest.h>

#include "def_paths.hpp"
#include "quelmar/app/record_writers.hpp"

namespace quelmar::app {
namespace {

using testing_paths::def_from_argument;
using testing_paths::def_from_text;

const std::string master_head = R"("kind":"tcp_master","name":"M","host":"h",)";
const std::string master = "{" + master_head + R"("port":502,"unit_id":1,"timeout_ms":5)";
const std::string slave_head =
    R"("kind":"tcp_slave","name":"S","bind_host":"0.0.0.0","bind_port":0)";
const std::string rtu_head =
    R"("kind":"rtu_master","name":"R","port":"COM1","baud":9600,"data_bits":8,)"
    R"("stop_bits":1,"unit_id":1,"timeout_ms":5)";
const std::string poll_head = R"("id":1,"name":"P","function":"read_coils","start":0,"qty":1)";

struct RefusedCase {
    std::string def;
    std::string message;
};

class RefusedOnBothPaths : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOnBothPaths, WithTheSameMessage) {
    const auto text = def_from_text(GetParam().def);
    ASSERT_FALSE(text) << GetParam().def;
    EXPECT_EQ(text.error(), GetParam().message);
    const auto argument = def_from_argument(GetParam().def);
    ASSERT_FALSE(argument) << GetParam().def;
    EXPECT_EQ(argument.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RefusedOnBothPaths,
    testing::Values(
        RefusedCase{R"("x")",
                    R"(invalid type: string "x", expected internally tagged enum ConnectionDef)"},
        RefusedCase{"5",
                    "invalid type: integer `5`, expected internally tagged enum ConnectionDef"},
        RefusedCase{"null", "invalid type: null, expected internally tagged enum ConnectionDef"},
        RefusedCase{"true",
                    "invalid type: boolean `true`, expected internally tagged enum ConnectionDef"},
        RefusedCase{"[]", "missing field `kind`"}, RefusedCase{"{}", "missing field `kind`"},
        RefusedCase{R"({"name":"x","Kind":"tcp_master"})", "missing field `kind`"},
        RefusedCase{R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
        RefusedCase{R"({"kind":["tcp_master"]})",
                    "invalid type: sequence, expected variant identifier"},
        RefusedCase{R"([{}])", "invalid type: map, expected variant identifier"},
        RefusedCase{R"({"kind":"TCP_MASTER"})",
                    "unknown variant `TCP_MASTER`, expected one of `tcp_master`, `rtu_master`, "
                    "`tcp_slave`"},
        // The tag is resolved before any member, wherever it stands.
        RefusedCase{R"({"name":5,"kind":"tcp"})",
                    "unknown variant `tcp`, expected one of `tcp_master`, `rtu_master`, "
                    "`tcp_slave`"}));

INSTANTIATE_TEST_SUITE_P(
    MembersAndWidths, RefusedOnBothPaths,
    testing::Values(
        RefusedCase{"{" + master_head + R"("unit_id":1,"timeout_ms":5})", "missing field `port`"},
        RefusedCase{R"({"kind":"tcp_master","Name":"M","host":"h","port":1,"unit_id":1,)"
                    R"("timeout_ms":5})",
                    "missing field `name`"},
        RefusedCase{"{" + slave_head.substr(0, slave_head.find(",\"bind_port")) + "}",
                    "missing field `bind_port`"},
        RefusedCase{"{" + master_head + R"("port":70000,"unit_id":1,"timeout_ms":5})",
                    "invalid value: integer `70000`, expected u16"},
        RefusedCase{"{" + master_head + R"("port":1,"unit_id":-1,"timeout_ms":5})",
                    "invalid value: integer `-1`, expected u8"},
        RefusedCase{"{" + master_head + R"("port":1,"unit_id":256,"timeout_ms":5})",
                    "invalid value: integer `256`, expected u8"},
        RefusedCase{"{" + master_head + R"("port":1,"unit_id":null,"timeout_ms":5})",
                    "invalid type: null, expected u8"},
        RefusedCase{"{" + master_head + R"("port":502.0,"unit_id":1,"timeout_ms":5})",
                    "invalid type: floating point `502.0`, expected u16"},
        RefusedCase{"{" + master_head + R"("port":"502","unit_id":1,"timeout_ms":5})",
                    R"(invalid type: string "502", expected u16)"},
        RefusedCase{"{" + master_head + R"("port":"a\"b\\c","unit_id":1,"timeout_ms":5})",
                    R"(invalid type: string "a\"b\\c", expected u16)"},
        RefusedCase{"{" + master_head + R"("port":false,"unit_id":1,"timeout_ms":5})",
                    "invalid type: boolean `false`, expected u16"},
        RefusedCase{"{" + master_head + R"("port":[],"unit_id":1,"timeout_ms":5})",
                    "invalid type: sequence, expected u16"},
        RefusedCase{"{" + master_head + R"("port":{},"unit_id":1,"timeout_ms":5})",
                    "invalid type: map, expected u16"},
        RefusedCase{"{" + master_head + R"("port":1,"unit_id":1,"timeout_ms":-5})",
                    "invalid value: integer `-5`, expected u64"},
        // Beyond the u64 range a number is a floating point.
        RefusedCase{
            "{" + master_head + R"("port":1,"unit_id":1,"timeout_ms":18446744073709551616})",
            "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        RefusedCase{R"({"kind":"tcp_slave","name":"S","bind_host":"::","bind_port":65536})",
                    "invalid value: integer `65536`, expected u16"},
        RefusedCase{R"({"kind":"tcp_master","name":7,"host":"h","port":1,"unit_id":1,)"
                    R"("timeout_ms":5})",
                    "invalid type: integer `7`, expected a string"},
        RefusedCase{R"({"kind":"rtu_master","name":"R","port":"COM1","baud":4294967296})",
                    "invalid value: integer `4294967296`, expected u32"},
        RefusedCase{"{" + slave_head + R"(,"unit_id":"x"})",
                    R"(invalid type: string "x", expected u8)"},
        RefusedCase{master + R"(,"polls":null})", "invalid type: null, expected a sequence"},
        RefusedCase{master + R"(,"polls":{}})", "invalid type: map, expected a sequence"},
        RefusedCase{"{" + slave_head + R"(,"map":null})",
                    "invalid type: null, expected struct MapDef"}));

INSTANTIATE_TEST_SUITE_P(
    NestedRecords, RefusedOnBothPaths,
    testing::Values(
        RefusedCase{master + R"(,"polls":[null]})", "invalid type: null, expected struct PollDef"},
        // Declared order decides which missing member is named.
        RefusedCase{master + R"(,"polls":[{"enabled":true,"id":1,"name":"P","function":)"
                             R"("read_coils","start":0,"interval_ms":1}]})",
                    "missing field `qty`"},
        RefusedCase{master + R"(,"polls":[{)" + poll_head + R"(,"interval_ms":1,"enabled":1}]})",
                    "invalid type: integer `1`, expected a boolean"},
        RefusedCase{master + R"(,"polls":[[1,"P","read_coils"]]})",
                    "invalid length 3, expected struct PollDef with 7 elements"},
        RefusedCase{master + R"(,"polls":[[1,"P","read_coils",0,1,1,true,8]]})",
                    "invalid length 8, expected 7 elements in sequence"},
        RefusedCase{master + R"(,"polls":[[1,"P","READ_COILS",0,1,1,true]]})",
                    "unknown variant `READ_COILS`, expected one of `read_coils`, "
                    "`read_discrete_inputs`, `read_holding`, `read_input`"},
        RefusedCase{master + R"(,"polls":[[1,"P",2,0,1,1,true]]})",
                    "invalid type: integer `2`, expected string or map"},
        RefusedCase{master + R"(,"polls":[[1,"P",{"read_coils":[]},0,1,1,true]]})",
                    "invalid type: sequence, expected unit"},
        RefusedCase{"{" + rtu_head + R"(,"parity":{}})",
                    "invalid value: map, expected map with a single key"},
        RefusedCase{"{" + rtu_head + R"(,"parity":{"odd":null,"even":null}})",
                    "invalid value: map, expected map with a single key"},
        RefusedCase{"{" + rtu_head + R"(,"parity":{"odd":5}})",
                    "invalid type: integer `5`, expected unit"},
        RefusedCase{"{" + rtu_head + R"(,"parity":{"odd":{"a":1}}})",
                    "invalid type: map, expected unit"},
        RefusedCase{"{" + rtu_head + R"(,"parity":{"Odd":null}})",
                    "unknown variant `Odd`, expected one of `none`, `even`, `odd`"},
        RefusedCase{"{" + rtu_head + R"(,"parity":"Even"})",
                    "unknown variant `Even`, expected one of `none`, `even`, `odd`"},
        RefusedCase{"{" + rtu_head + R"(,"parity":null})",
                    "invalid type: null, expected string or map"},
        RefusedCase{"{" + rtu_head + "}", "missing field `parity`"},
        RefusedCase{"{" + slave_head + R"(,"map":{"holding":null}})",
                    "invalid type: null, expected a sequence"},
        RefusedCase{"{" + slave_head + R"(,"map":{"input":[5]}})",
                    "invalid type: integer `5`, expected struct RegRange"},
        RefusedCase{"{" + slave_head + R"(,"map":{"coils":[[0]]}})",
                    "invalid length 1, expected struct BitRange with 2 elements"},
        RefusedCase{"{" + slave_head + R"(,"map":{"holding":[{"values":[]}]}})",
                    "missing field `start`"},
        RefusedCase{"{" + slave_head + R"(,"map":{"discrete":[{"start":0,"values":[1]}]}})",
                    "invalid type: integer `1`, expected a boolean"},
        RefusedCase{"{" + slave_head + R"(,"map":{"holding":[[0,[1,70000]]]}})",
                    "invalid value: integer `70000`, expected u16"},
        RefusedCase{"{" + slave_head + R"(,"map":[[],[],[],[],[]]})",
                    "invalid length 5, expected 4 elements in sequence"},
        RefusedCase{"{" + slave_head + R"(,"map":"none"})",
                    R"(invalid type: string "none", expected struct MapDef)"}));

INSTANTIATE_TEST_SUITE_P(
    PositionalForms, RefusedOnBothPaths,
    testing::Values(
        // The tag is not counted in the lengths.
        RefusedCase{R"(["tcp_master","Field master","127.0.0.1",502])",
                    "invalid length 3, expected struct variant ConnectionDef::TcpMaster with 6 "
                    "elements"},
        RefusedCase{R"(["tcp_master","M","h",1,1,5,[],"surplus"])",
                    "invalid length 7, expected 6 elements in sequence"},
        RefusedCase{R"(["rtu_master","R","COM1",9600,8,"none",1,1])",
                    "invalid length 7, expected struct variant ConnectionDef::RtuMaster with 9 "
                    "elements"},
        RefusedCase{R"(["tcp_slave","Quelmar device","127.0.0.1",0])",
                    "invalid length 3, expected struct variant ConnectionDef::TcpSlave with 5 "
                    "elements"},
        RefusedCase{R"(["tcp_slave","S","h",0,null,{},1])",
                    "invalid length 6, expected 5 elements in sequence"}));

// Numbers with a fraction or exponent are described in their shortest round-trip form.
INSTANTIATE_TEST_SUITE_P(
    FloatDescriptions, RefusedOnBothPaths, testing::ValuesIn([] {
        std::vector<RefusedCase> cases;
        for (auto [written, shown] : std::vector<std::pair<std::string, std::string>>{
                 {"1.0", "1.0"},
                 {"1e2", "100.0"},
                 {"-2.50", "-2.5"},
                 {"0.001", "0.001"},
                 {"-0.0", "-0.0"},
                 {"123.456", "123.456"},
                 {"1e15", "1000000000000000.0"},
                 {"1e16", "1e16"},
                 {"12345678901234567890123", "1.2345678901234568e22"},
                 {"0.0001", "0.0001"},
                 {"0.00001", "0.00001"},
                 {"0.000001", "1e-6"},
                 {"1.5e-7", "1.5e-7"},
                 {"1e300", "1e300"}}) {
            cases.push_back(
                {"{" + master_head + R"("port":)" + written + R"(,"unit_id":1,"timeout_ms":5})",
                 "invalid type: floating point `" + shown + "`, expected u16"});
        }
        return cases;
    }()));

struct AcceptedCase {
    std::string def;
    ConnectionDef expected;
};

class AcceptedOnBothPaths : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedOnBothPaths, AsTheSameRecord) {
    for (const auto& decoded : {def_from_text(GetParam().def), def_from_argument(GetParam().def)}) {
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded.value(), GetParam().expected) << GetParam().def;
    }
}

const PollDef poll{1, "P", PollFunction::ReadCoils, 0, 1, 9, true};
const TcpMaster bare_master{"M", "h", 502, 1, 5, {}};
const TcpMaster polling_master{"M", "h", 502, 1, 5, {poll}};
const TcpSlave bare_slave{"S", "0.0.0.0", 0, std::nullopt, {}};

RtuMaster rtu(Parity parity) {
    return RtuMaster{"R", "COM1", 9600, 8, parity, 1, 1, 5, {}};
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, AcceptedOnBothPaths,
    testing::Values(
        AcceptedCase{master + "}", bare_master},
        AcceptedCase{master + R"(,"polls":[]})", bare_master},
        AcceptedCase{R"({"name":"M","host":"h","port":502,"unit_id":1,"timeout_ms":5,)"
                     R"("kind":"tcp_master"})",
                     bare_master},
        // Members the record does not list are skipped, and may repeat.
        AcceptedCase{master + R"(,"bind_host":"x","Name":7,"comment":1,"comment":[{}]})",
                     bare_master},
        AcceptedCase{"{" + slave_head + "}", bare_slave},
        AcceptedCase{"{" + slave_head + R"(,"unit_id":null})", bare_slave},
        AcceptedCase{"{" + slave_head + R"(,"map":{}})", bare_slave},
        AcceptedCase{"{" + slave_head + R"(,"unit_id":255})", TcpSlave{"S", "0.0.0.0", 0, 255, {}}},
        AcceptedCase{R"(["tcp_slave","S","0.0.0.0",0,null])", bare_slave},
        AcceptedCase{R"(["tcp_slave","S","0.0.0.0",0,null,[]])", bare_slave},
        AcceptedCase{R"(["tcp_master","M","h",502,1,5])", bare_master},
        AcceptedCase{R"(["tcp_master","M","h",502,1,5,[[1,"P","read_coils",0,1,9,true]]])",
                     polling_master}));

INSTANTIATE_TEST_SUITE_P(
    ValuesAndEnums, AcceptedOnBothPaths,
    testing::Values(
        AcceptedCase{
            "{" + master_head + R"("port":65535,"unit_id":255,"timeout_ms":18446744073709551615})",
            TcpMaster{"M", "h", 65535, 255, 18446744073709551615u, {}}},
        AcceptedCase{"{" + rtu_head + R"(,"parity":"even"})", rtu(Parity::Even)},
        AcceptedCase{"{" + rtu_head + R"(,"parity":{"odd":null}})", rtu(Parity::Odd)},
        AcceptedCase{"{" + rtu_head + R"(,"parity":{"none":{}}})", rtu(Parity::None)},
        AcceptedCase{master + R"(,"polls":[[1,"P",{"read_coils":{}},0,1,9,true]]})",
                     polling_master},
        // The live map refuses ranges past address 65535, not the decoder.
        AcceptedCase{
            "{" + slave_head +
                R"(,"map":{"holding":[{"start":65530,"values":)"
                R"([1,2,3,4,5,6,7,8,9,10]}],"coils":[[0,[true,false]]]}})",
            TcpSlave{"S",
                     "0.0.0.0",
                     0,
                     std::nullopt,
                     {{{65530, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, {}, {{0, {true, false}}}, {}}}},
        AcceptedCase{"{" + slave_head + R"(,"map":[[],[[7,[1]]]]})",
                     TcpSlave{"S", "0.0.0.0", 0, std::nullopt, {{}, {{7, {1}}}, {}, {}}}},
        AcceptedCase{R"({"kind":"tcp_master","name":"","host":"\u00e9\u0000","port":0,)"
                     R"("unit_id":0,"timeout_ms":0})",
                     TcpMaster{"", std::string("\xc3\xa9\0", 3), 0, 0, 0, {}}}));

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
