/*
 * Checks the compact JSON writers byte for byte, and the pretty layout of JsonWriter. Each
 * WriterCase pairs a lambda that appends one or more records to a string with the exact text
 * expected. The parameterized test compares that text after a seed character, so all writers are
 * checked for appending. The cases cover an absent against a present zero unit, the widest
 * integers, each parity and the four poll function names, empty containers, and escaping with
 * invalid UTF-8. The pretty test drives JsonWriter calls one by one and compares the indented
 * result.
 */
#include "quelmar/app/record_writers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>

namespace quelmar::app {
namespace {

// Has no unit id and an empty map, so its JSON shows the absent unit as null and four empty
// arrays; cases that need more copy it and change fields.
TcpSlave demo_slave() {
    TcpSlave s;
    s.name = "Quelmar device";
    s.bind_host = "0.0.0.0";
    s.bind_port = 502;
    return s;
}

// Fields in order are id, name, function, start, qty, interval_ms, enabled, as the expected JSON
// of the tcp_master and poll_list cases confirms.
PollDef process_values() {
    return PollDef{1, "Process values", PollFunction::ReadHolding, 0, 8, 700, true};
}

struct WriterCase {
    const char* name;
    std::function<void(std::string&)> write;
    const char* expected;
    // Lets gtest print the case name and expected text on failure instead of the struct's raw
    // bytes, which hold a std::function.
    friend void PrintTo(const WriterCase& c, std::ostream* os) {
        *os << c.name << ": " << testing::PrintToString(std::string(c.expected));
    }
};

class CompactWriter : public testing::TestWithParam<WriterCase> {};

TEST_P(CompactWriter, WritesExactText) {
    std::string out = "<";  // appends, never replaces
    GetParam().write(out);
    // The expected text must follow the seed unchanged, so a writer that cleared or overwrote the
    // string fails here.
    EXPECT_EQ(out, std::string("<") + GetParam().expected);
}

// The name generator turns each case into a readable test suffix, e.g.
// Records/CompactWriter.WritesExactText/tcp_master.
INSTANTIATE_TEST_SUITE_P(
    Records, CompactWriter,
    testing::Values(
        WriterCase{"slave_absent_unit_empty_map",
                   [](std::string& out) { connection_def_to_json(out, demo_slave()); },
                   R"({"kind":"tcp_slave","name":"Quelmar device","bind_host":"0.0.0.0",)"
                   R"("bind_port":502,"unit_id":null,"map":{"holding":[],"input":[],"coils":[],)"
                   R"("discrete":[]}})"},
        WriterCase{"slave_with_unit_and_ranges",
                   [](std::string& out) {
                       auto s = demo_slave();
                       // Zero must come out as 0, not null, so the writer tells a present zero
                       // from an absent unit.
                       s.unit_id = 0;
                       // Start 65535 with values 0 and 65535 shows that both ends of the u16 range
                       // print as plain numbers.
                       s.map.holding = {{65535, {0, 65535}}};
                       // The second range has a lower start and no values, and it is still written
                       // second and as an empty array, so ranges keep their inserted order.
                       s.map.discrete = {{3, {true}}, {0, {}}};
                       connection_def_to_json(out, s);
                   },
                   R"({"kind":"tcp_slave","name":"Quelmar device","bind_host":"0.0.0.0",)"
                   R"("bind_port":502,"unit_id":0,"map":{"holding":[{"start":65535,)"
                   R"("values":[0,65535]}],"input":[],"coils":[],"discrete":[{"start":3,)"
                   R"("values":[true]},{"start":0,"values":[]}]}})"},
        WriterCase{"tcp_master",
                   [](std::string& out) {
                       // Fields are name, host, port, unit_id, timeout_ms, polls. The largest u64
                       // timeout must print in all 20 digits, and the bracketed host is written as
                       // given.
                       connection_def_to_json(out,
                                              TcpMaster{"Field master",
                                                        "[::1]",
                                                        502,
                                                        1,
                                                        std::numeric_limits<std::uint64_t>::max(),
                                                        {process_values()}});
                   },
                   R"({"kind":"tcp_master","name":"Field master","host":"[::1]","port":502,)"
                   R"("unit_id":1,"timeout_ms":18446744073709551615,"polls":[{"id":1,)"
                   R"("name":"Process values","function":"read_holding","start":0,"qty":8,)"
                   R"("interval_ms":700,"enabled":true}]})"},
        WriterCase{"rtu_master_every_parity_and_function",
                   [](std::string& out) {
                       // Fields are name, port, baud, data_bits, parity, stop_bits, unit_id,
                       // timeout_ms, polls.
                       RtuMaster m{"RTU", "/dev/ttyUSB0", 19200, 8, Parity::Even, 1, 17, 250, {}};
                       // These three functions, with read_holding from process_values, give each
                       // function name a case.
                       for (auto f : {PollFunction::ReadCoils, PollFunction::ReadDiscreteInputs,
                                      PollFunction::ReadInput}) {
                           // Empty name, start 65535, qty 0, interval 0 and disabled: edge values
                           // that must pass through without any check or change.
                           m.polls.push_back({7, "", f, 65535, 0, 0, false});
                       }
                       // Three writes into one string with no separator: the expected text is
                       // three whole objects back to back, one per call.
                       connection_def_to_json(out, m);
                       // With the polls cleared, the next two objects show "polls":[] and differ
                       // from each other only in the parity word.
                       m.polls.clear();
                       m.parity = Parity::Odd;
                       connection_def_to_json(out, m);
                       m.parity = Parity::None;
                       connection_def_to_json(out, m);
                   },
                   R"({"kind":"rtu_master","name":"RTU","port":"/dev/ttyUSB0","baud":19200,)"
                   R"("data_bits":8,"parity":"even","stop_bits":1,"unit_id":17,"timeout_ms":250,)"
                   R"("polls":[{"id":7,"name":"","function":"read_coils","start":65535,"qty":0,)"
                   R"("interval_ms":0,"enabled":false},{"id":7,"name":"",)"
                   R"("function":"read_discrete_inputs","start":65535,"qty":0,"interval_ms":0,)"
                   R"("enabled":false},{"id":7,"name":"","function":"read_input","start":65535,)"
                   R"("qty":0,"interval_ms":0,"enabled":false}]})"
                   R"({"kind":"rtu_master","name":"RTU","port":"/dev/ttyUSB0","baud":19200,)"
                   R"("data_bits":8,"parity":"odd","stop_bits":1,"unit_id":17,"timeout_ms":250,)"
                   R"("polls":[]})"
                   R"({"kind":"rtu_master","name":"RTU","port":"/dev/ttyUSB0","baud":19200,)"
                   R"("data_bits":8,"parity":"none","stop_bits":1,"unit_id":17,"timeout_ms":250,)"
                   R"("polls":[]})"},
        WriterCase{"poll_list",
                   [](std::string& out) {
                       // Two identical polls are both written, so nothing is dropped for a
                       // repeated id; the empty list then adds a bare [].
                       std::vector<PollDef> polls{process_values(), process_values()};
                       poll_defs_to_json(out, polls);
                       poll_defs_to_json(out, {});
                   },
                   R"([{"id":1,"name":"Process values","function":"read_holding","start":0,)"
                   R"("qty":8,"interval_ms":700,"enabled":true},{"id":1,)"
                   R"("name":"Process values","function":"read_holding","start":0,"qty":8,)"
                   R"("interval_ms":700,"enabled":true}][])"},
        WriterCase{"connection_rows",
                   [](std::string& out) {
                       // Fields are id, name, kind, running, detail; the detail text is written as
                       // given.
                       std::vector<ConnectionSummary> rows{
                           {1, "Quelmar device", "tcp_slave", true, "127.0.0.1:0"},
                           {2, "Field master", "tcp_master", false, "127.0.0.1:502 unit 1"}};
                       connection_summaries_to_json(out, rows);
                   },
                   R"([{"id":1,"name":"Quelmar device","kind":"tcp_slave","running":true,)"
                   R"("detail":"127.0.0.1:0"},{"id":2,"name":"Field master","kind":"tcp_master",)"
                   R"("running":false,"detail":"127.0.0.1:502 unit 1"}])"},
        WriterCase{"ranges_and_map",
                   [](std::string& out) {
                       // Each range and map writer also works alone. A default MapDef writes all
                       // four keys with empty arrays, in the order holding, input, coils,
                       // discrete.
                       reg_range_to_json(out, {0, {253, 1013}});
                       bit_range_to_json(out, {0, {true, false}});
                       reg_range_to_json(out, {9, {}});
                       map_def_to_json(out, {});
                   },
                   R"({"start":0,"values":[253,1013]}{"start":0,"values":[true,false]})"
                   R"({"start":9,"values":[]}{"holding":[],"input":[],"coils":[],"discrete":[]})"},
        WriterCase{"values_member_alone",
                   [](std::string& out) {
                       // These write only the "values" member, with no braces, so the caller
                       // places the commas between members itself.
                       const std::vector<std::uint16_t> regs{0, 7, 65535};
                       register_values_to_json(out, regs);
                       out += ',';
                       bit_values_to_json(out, {false, true});
                       out += ',';
                       register_values_to_json(out, {});
                   },
                   R"("values":[0,7,65535],"values":[false,true],"values":[])"},
        WriterCase{
            "texts_escaped_and_made_valid",
            [](std::string& out) {
                auto s = demo_slave();
                s.name = std::string("q\"b\\s/\x01\n\t\x7f\xc3\xa9\xe2\x80\x94", 15);
                // A lone 0xff and a lead byte cut off at the end each become one U+FFFD
                // replacement (bytes ef bf bd), and the "a" between them is kept.
                s.bind_host =
                    "\xff"
                    "a\xc3";  // invalid UTF-8
                // The summary writer gives its name and detail texts this escaping and
                // replacement.
                connection_summary_to_json(out, {0, s.name, "tcp_slave", false, s.bind_host});
            },
            "{\"id\":0,\"name\":\"q\\\"b\\\\s/\\u0001\\n\\t\x7f\xc3\xa9\xe2\x80\x94\","
            "\"kind\":\"tcp_slave\",\"running\":false,"
            "\"detail\":\"\xef\xbf\xbd"
            "a\xef\xbf\xbd\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two blanks of indent per level, ": " after a key, a comma ending each line but the last, empty
// containers as {} and [], and no final newline.
TEST(PrettyWriter, IndentsNestedContainersAndKeepsEmptyOnesOnOneLine) {
    std::string out;
    // The writer appends to out. Each begin needs its matching end, and each object value needs a
    // key before it.
    JsonWriter w(out, JsonWriter::Layout::Pretty);
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.null();
    w.boolean(false);
    w.end_array();
    w.end_object();
    w.end_array();
    EXPECT_EQ(out, "[\n  {},\n  [],\n  {\n    \"a\": [\n      null,\n      false\n    ]\n  }\n]");
}

}  // namespace
}  // namespace quelmar::app
