// The workspace text: document order, duplicates refused before their value, positions, the
// version rule, round trips and input meant to break the reader.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "def_paths.hpp"
#include "quelmar/app/workspace.hpp"

namespace quelmar::app {
namespace {

using testing_paths::bare;
using testing_paths::def_from_argument;
using testing_paths::def_from_text;
using testing_paths::wrap_def;

// Gives the literal "decoded" on success, so one string comparison covers both an unexpected
// success and the wrong message.
std::string error_of(std::string_view text) {
    auto ws = workspace_from_json(text);
    return ws ? "decoded" : ws.error();
}

struct DocumentCase {
    const char* name;
    std::string text;
    std::string message;  // without the position
    friend void PrintTo(const DocumentCase& c, std::ostream* os) {
        *os << c.name << ": " << c.text;
    }
};

// Each case is named in its table, so that a failing one can be told from its neighbours.
const auto case_name = [](const auto& info) { return std::string(info.param.name); };

class RefusedDocument : public testing::TestWithParam<DocumentCase> {};

TEST_P(RefusedDocument, WithTheMessage) {
    // The text is streamed after the check so a mismatch shows the input that produced it.
    EXPECT_EQ(bare(error_of(GetParam().text)), GetParam().message) << GetParam().text;
}

// A minimal slave definition without unit_id or map; the WorkspaceDocument test shows it decodes
// to no unit and an empty map.
const std::string def = R"({"kind":"tcp_slave","name":"S","bind_host":"h","bind_port":1})";

// A workspace is read either as an object or as the positional array [version, connections].
// Version is a u32, so -1 and 4294967296 (2^32) are refused as out-of-range values, while "1" and
// 1.0 are refused as the wrong type rather than converted. A positional array longer than two
// gives "trailing characters", and a shorter one an invalid length.
INSTANTIATE_TEST_SUITE_P(
    Records, RefusedDocument,
    testing::Values(
        DocumentCase{"string", R"("x")", R"(invalid type: string "x", expected struct Workspace)"},
        DocumentCase{"positional_version_array", "[[]]", "invalid type: sequence, expected u32"},
        DocumentCase{"missing_version", R"({"connections":[]})", "missing field `version`"},
        DocumentCase{"missing_connections", R"({"version":1})", "missing field `connections`"},
        DocumentCase{"duplicate_connections", R"({"version":1,"connections":[],"connections":[]})",
                     "duplicate field `connections`"},
        // Refused at the key, before its (malformed) value is read.
        DocumentCase{"duplicate_refused_before_its_value", R"({"version":1,"version":[}})",
                     "duplicate field `version`"},
        DocumentCase{"version_negative", R"({"version":-1,"connections":[]})",
                     "invalid value: integer `-1`, expected u32"},
        DocumentCase{"version_too_wide", R"({"version":4294967296,"connections":[]})",
                     "invalid value: integer `4294967296`, expected u32"},
        DocumentCase{"version_string", R"({"version":"1","connections":[]})",
                     R"(invalid type: string "1", expected u32)"},
        DocumentCase{"version_float", R"({"version":1.0,"connections":[]})",
                     "invalid type: floating point `1.0`, expected u32"},
        DocumentCase{"connections_object", R"({"version":1,"connections":{}})",
                     "invalid type: map, expected a sequence"},
        DocumentCase{"positional_short", "[1]",
                     "invalid length 1, expected struct Workspace with 2 elements"},
        DocumentCase{"positional_long", "[1,[],0]", "trailing characters"},
        DocumentCase{"connection_number", R"({"version":1,"connections":[5]})",
                     "invalid type: integer `5`, expected struct StoredConnection"},
        DocumentCase{"connection_missing_id",
                     R"({"version":1,"connections":[{"def":)" + def + "}]}", "missing field `id`"},
        DocumentCase{"connection_missing_def", R"({"version":1,"connections":[{"id":1}]})",
                     "missing field `def`"},
        DocumentCase{"connection_positional_short", R"({"version":1,"connections":[[1]]})",
                     "invalid length 1, expected struct StoredConnection with 2 elements"},
        DocumentCase{"connection_positional_long",
                     R"({"version":1,"connections":[[1,)" + def + ",2]]}", "trailing characters"},
        DocumentCase{"connection_duplicate_def",
                     R"({"version":1,"connections":[{"id":1,"def":)" + def + R"(,"def":x}]})",
                     "duplicate field `def`"},
        DocumentCase{"connection_id_negative",
                     R"({"version":1,"connections":[{"id":-1,"def":)" + def + "}]}",
                     "invalid value: integer `-1`, expected u64"},
        // The decode is complete before the version is looked at.
        DocumentCase{"decoded_before_the_version", R"({"version":2,"connections":[{"id":1}]})",
                     "missing field `def`"}),
    case_name);

// Only one document is allowed, with nothing but blanks after it. Inside a definition, a syntax
// error is reported when the tag is valid, but a tag that is unknown or is an array is reported
// before the bad literal that follows it.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusedDocument,
    testing::Values(
        DocumentCase{"empty_text", "",
                     "syntax error while parsing value - unexpected end of input; expected "
                     "'[', '{', or a literal"},
        DocumentCase{"second_document", R"({"version":1,"connections":[]} {})",
                     "syntax error while parsing value - unexpected '{'; expected end of input"},
        DocumentCase{"trailing_literal", R"({"version":1,"connections":[]}x)",
                     "syntax error while parsing value - invalid literal; last read: "
                     "'\"connections\":[]}x'; "
                     "expected end of input"},
        DocumentCase{"missing_comma", R"({"version":1 "connections":[]})",
                     "syntax error while parsing object - unexpected string literal; expected '}'"},
        // Inside a definition the text is read whole before its members are decoded, but a bad
        // tag met first is reported first.
        DocumentCase{"bad_literal_in_definition",
                     wrap_def(R"({"kind":"tcp_slave","name":5,"x":tru})"),
                     "syntax error while parsing value - invalid literal; last read: '\"x\":tru}'"},
        DocumentCase{"bad_tag_before_bad_literal", wrap_def(R"({"kind":"tcp","name":5,"x":tru})"),
                     "unknown variant `tcp`, expected one of `tcp_master`, `rtu_master`, "
                     "`tcp_slave`"},
        DocumentCase{"tag_array_before_bad_literal", wrap_def(R"({"kind":[tru]})"),
                     "invalid type: sequence, expected variant identifier"},
        DocumentCase{"positional_bad_tag_before_bad_literal", wrap_def(R"(["rtu",tru])"),
                     "unknown variant `rtu`, expected one of `tcp_master`, `rtu_master`, "
                     "`tcp_slave`"}),
    case_name);

// Document order decides on the text path; a repeated member is refused there, while a parsed
// argument holds every key once and is read in the byte order of its keys.
struct OrderCase {
    // text_message comes from the text path; argument_message comes from the parsed-argument path,
    // or is "decoded" when that path succeeds.
    const char* name;
    std::string def;
    std::string text_message;
    std::string argument_message;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name << ": " << c.def; }
};

class MemberOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(MemberOrder, DecidesWhichErrorIsReported) {
    const auto text = def_from_text(GetParam().def);
    // The text path must fail on every case, while the argument path may decode, as it does for
    // duplicate_member.
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), GetParam().text_message);
    const auto argument = def_from_argument(GetParam().def);
    EXPECT_EQ(argument ? "decoded" : argument.error(), GetParam().argument_message);
}

// In the first case the text path meets "port" first and reports its string, while the argument
// path sorts keys bytewise (host, kind, name, port, ...) and reports host's integer first. The
// nested and tag cases show the parsed argument kept the later of two repeated values.
INSTANTIATE_TEST_SUITE_P(
    Paths, MemberOrder,
    testing::Values(
        OrderCase{"document_order_against_key_order",
                  R"({"kind":"tcp_master","port":"x","host":5,"name":"M","unit_id":1,)"
                  R"("timeout_ms":1})",
                  R"(invalid type: string "x", expected u16)",
                  "invalid type: integer `5`, expected a string"},
        OrderCase{"duplicate_member",
                  R"({"kind":"tcp_slave","name":"a","name":"b","bind_host":"h","bind_port":1})",
                  "duplicate field `name`", "decoded"},
        OrderCase{"duplicate_nested_member",
                  R"({"kind":"tcp_slave","name":"a","bind_host":"h","bind_port":1,)"
                  R"("map":{"coils":[],"coils":5}})",
                  "duplicate field `coils`", "invalid type: integer `5`, expected a sequence"},
        OrderCase{"duplicate_tag",
                  R"({"kind":"tcp_slave","kind":"x","name":"a","bind_host":"h","bind_port":1})",
                  "duplicate field `kind`",
                  "unknown variant `x`, expected one of `tcp_master`, `rtu_master`, `tcp_slave`"}),
    case_name);

TEST(WorkspacePositions, PlaceErrorsAtOrAfterWhereTheyAreFound) {
    // Column 14 is the closing quote of "x", so the error is placed at the end of the bad value.
    EXPECT_EQ(
        error_of(R"({"version":"x"})"),
        R"(invalid workspace file: invalid type: string "x", expected u32 at line 1 column 14)");
    EXPECT_EQ(error_of("{\n  \"version\": 1,\n  \"version\": 1}"),
              "invalid workspace file: duplicate field `version` at line 3 column 11");
    EXPECT_EQ(error_of("{\n  \"version\": 1,\n  \"connections\": [\n  ]\n} ]"),
              "invalid workspace file: syntax error while parsing value - unexpected ']'; "
              "expected end of input at line 5 column 3");
    // Errors in a definition's members are placed at the end of the definition.
    const std::string text = wrap_def(
        R"({"kind":"tcp_master","port":70000,"name":"M","host":"h","unit_id":1,"timeout_ms":1})");
    // 70000 is above the u16 maximum of 65535. The expected column is worked out from the text's
    // length, so it follows the wrapped text rather than a fixed number.
    EXPECT_EQ(error_of(text),
              "invalid workspace file: invalid value: integer `70000`, expected u16 "
              "at line 1 column " +
                  std::to_string(text.size() - 3));
}

TEST(WorkspaceDocument, AcceptsTrailingBlanksSkippedMembersAndBothShapes) {
    const TcpSlave slave{"S", "h", 1, std::nullopt, {}};
    const Workspace expected{0, {{4, slave}, {4, slave}, {1, slave}}};
    // The object form skips unknown members at any depth (comment, x), takes its members in any
    // order, and allows trailing blanks, tabs and line ends. Connections may mix object and
    // positional entries, repeated ids are kept in order, and version 0 decodes.
    for (const std::string& text :
         {R"({"comment":{"version":[1,{}]},"connections":[{"id":4,"def":)" + def + R"(},{"def":)" +
              def + R"(,"id":4,"x":null},[1,)" + def + R"(]],"version":0} )" + "\t\r\n",
          "[0,[[4," + def + "],{\"id\":4,\"def\":" + def + "},[1," + def + "]]]"}) {
        const auto ws = workspace_from_json(text);
        ASSERT_TRUE(ws) << ws.error();
        EXPECT_EQ(ws.value(), expected);
    }
}

TEST(WorkspaceVersion, ZeroAndOnePassNewerIsRefused) {
    // The version is checked apart from decoding: 0 and 1 pass.
    EXPECT_TRUE(check_workspace_version(Workspace{0, {}}));
    EXPECT_TRUE(check_workspace_version(Workspace{1, {}}));
    // Any version above 1 is refused, and the message gives the file's number; the u32 maximum
    // prints in full.
    const auto newer = check_workspace_version(Workspace{2, {}});
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error(),
              "workspace was saved by a newer version (file v2, this build supports v1) "
              "\xe2\x80\x94 update Quelmar");
    EXPECT_EQ(check_workspace_version(Workspace{4294967295u, {}}).error(),
              "workspace was saved by a newer version (file v4294967295, this build supports v1) "
              "\xe2\x80\x94 update Quelmar");
}

TEST(WorkspaceRoundTrip, WrittenTextReadsBackAsTheSameRecords) {
    // The constructor gives unit 7 and port 0; the ranges below add a start near the top of the
    // u16 range and an empty bit range.
    TcpSlave slave{"Quelmar device", "127.0.0.1", 0, 7, {}};
    slave.map.holding = {{0, {1, 2}}, {1, {65535}}};
    slave.map.input = {{65530, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}};
    slave.map.coils = {{5, {true, false, true}}};
    slave.map.discrete = {{0, {}}};
    // Edge values are two polls sharing id 1, an empty name, start 65535 with qty 0, and the u64
    // maximum as timeout and as connection id. The RTU name holds a quote, backslash, newline, NUL
    // and valid UTF-8, and its explicit length 7 keeps the NUL and the bytes after it.
    const Workspace ws{
        1,
        {{2, TcpMaster{"Field master",
                       "127.0.0.1",
                       502,
                       1,
                       1000,
                       {{1, "Process values", PollFunction::ReadHolding, 0, 8, 700, true},
                        {1, "", PollFunction::ReadDiscreteInputs, 65535, 0, 0, false}}}},
         {7, RtuMaster{std::string("r\"\\\n\0\xc3\xa9", 7),
                       "/dev/ttyS0",
                       115200,
                       7,
                       Parity::Odd,
                       2,
                       247,
                       18446744073709551615u,
                       {}}},
         {18446744073709551615u, slave}}};
    const auto text = workspace_text(ws);
    const auto back = workspace_from_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), ws);
    // Writing the decoded records again must give the very same text, so the written form does not
    // depend on how the records were built.
    EXPECT_EQ(workspace_text(back.value()), text);
}

// Input meant to break the reader gets one message each, no crash, no exhausted stack.
TEST(WorkspaceHostileInput, DeepNestingIsRefusedOrSkippedWithoutRecursion) {
    // A million levels of brackets. In the version position the first inner array is refused as
    // the wrong type, with or without the closing half.
    const std::size_t depth = 1'000'000;
    const std::string open(depth, '['), close(depth, ']');
    EXPECT_EQ(bare(error_of(open + close)), "invalid type: sequence, expected u32");
    EXPECT_EQ(bare(error_of(open)), "invalid type: sequence, expected u32");
    // Under an unknown member the whole nesting is skipped and the rest decodes.
    const auto skipped =
        workspace_from_json(R"({"x":)" + open + close + R"(,"version":1,"connections":[]})");
    EXPECT_TRUE(skipped);
    // Inside a definition the nested text is read first. A closed nesting is then skipped, leaving
    // the missing name, while an unclosed one hits the wrapper's closing brace as a syntax error.
    EXPECT_EQ(bare(error_of(wrap_def(R"({"kind":"tcp_slave","x":)" + open + close + "}"))),
              "missing field `name`");
    EXPECT_EQ(bare(error_of(wrap_def(R"({"kind":"tcp_slave","x":)" + open))),
              "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal");
    // Holding's nested arrays are taken as positional ranges, so the start position meets an
    // array.
    EXPECT_EQ(
        bare(error_of(wrap_def(R"({"kind":"tcp_slave","map":{"holding":)" + open + close + "}}"))),
        "invalid type: sequence, expected u16");
}

TEST(WorkspaceHostileInput, HugeTextsNumbersAndBadEscapes) {
    // A 50-million-byte name is accepted and kept whole.
    const std::string big(50'000'000, 'a');
    const auto ws = workspace_from_json(
        wrap_def(R"({"kind":"tcp_slave","name":")" + big + R"(","bind_host":"h","bind_port":1})"));
    ASSERT_TRUE(ws);
    EXPECT_EQ(std::get<TcpSlave>(ws.value().connections[0].def).name.size(), big.size());

    const std::string digits(1000, '7');
    // A 1000-digit integer overflows, and the message quotes only its first 80 characters followed
    // by "...".
    EXPECT_EQ(bare(error_of(R"({"version":)" + digits + "}")),
              "number overflow parsing '" + digits.substr(0, 80) + "...'");
    // As a fraction the same digits parse as a double, rounded to 0.7777777777777778, which is
    // then refused as a float.
    EXPECT_EQ(bare(error_of(R"({"version":0.)" + digits + "}")),
              "invalid type: floating point `0.7777777777777778`, expected u32");
    // A lone high surrogate escape is refused as a syntax error.
    EXPECT_EQ(bare(error_of(R"({"version":"\ud800"})")),
              "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must "
              "be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'");
    // Raw bytes that are not UTF-8 are refused, and the message itself stays valid UTF-8.
    EXPECT_EQ(bare(error_of("{\"version\":\"a\xff\"}")),
              "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
              "read: '\"a\xef\xbf\xbd'");
    const auto nul = workspace_from_json(
        wrap_def(R"({"kind":"tcp_slave","name":"a\u0000b","bind_host":"h","bind_port":1})"));
    ASSERT_TRUE(nul);
    EXPECT_EQ(std::get<TcpSlave>(nul.value().connections[0].def).name, std::string("a\0b", 3));
}

}  // namespace
}  // namespace quelmar::app
