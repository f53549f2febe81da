/*
 * Tests the hex text made from frame bytes and the compact JSON the page receives for each UI
 * event kind. hex_text writes lower-case two-digit pairs with single blanks between.
 * ui_event_to_json puts "type" first and then the event's members in a fixed order, and poll
 * outcomes sit under "outcome", tagged by "status". The state text is also checked for escaping
 * and for the replacement of invalid UTF-8.
 */
#include "quelmar/app/ui_event.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>

namespace quelmar::app {
namespace {

TEST(HexText, BytesAsLowerCasePairsSeparatedByBlanks) {
    // No bytes give an empty string, with no stray blank.
    EXPECT_EQ(hex_text({}), "");
    const std::vector<std::uint8_t> three{0x00, 0x1A, 0xFF};
    EXPECT_EQ(hex_text(three), "00 1a ff");

    std::vector<std::uint8_t> frame(260);
    // iota counts in int, and each value is narrowed into a byte, so 256 to 259 wrap to 00 to 03.
    std::iota(frame.begin(), frame.end(), 0);
    const std::string text = hex_text(frame);
    // 260 pairs of 2 characters plus 259 separators: 520 + 259 = 779, with no trailing blank.
    EXPECT_EQ(text.size(), 779u);
    EXPECT_EQ(text.substr(0, 6), "00 01 ");
    // The last five characters come from the wrapped bytes 02 and 03, so no byte is dropped after
    // the first 256.
    EXPECT_EQ(text.substr(text.size() - 5), "02 03");
}

struct JsonCase {
    const char* name;
    UiEvent event;
    std::string json;
    friend void PrintTo(const JsonCase& c, std::ostream* os) {
        *os << c.name << ": " << testing::PrintToString(c.json);
    }
};

class UiEventJson : public testing::TestWithParam<JsonCase> {};

// Compact means no blanks between tokens, and the member order is part of what is compared.
TEST_P(UiEventJson, WritesCompactMembersInOrder) {
    EXPECT_EQ(ui_event_to_json(GetParam().event), GetParam().json);
}

// The same text goes into the event and into the expected JSON, so a non-ASCII exception text must
// pass through byte for byte.
#define ILLEGAL_ADDRESS \
    "ILLEGAL DATA ADDRESS \xE2\x80\x94 the requested address range does not exist on the device"

INSTANTIATE_TEST_SUITE_P(
    Variants, UiEventJson,
    testing::Values(
        JsonCase{"conn_state", ui_event::ConnState{1, "listening on 127.0.0.1:5020"},
                 R"({"type":"conn_state","conn":1,"state":"listening on 127.0.0.1:5020"})"},
        JsonCase{
            "traffic", ui_event::Traffic{2, "tx", "00 01 00 00 00 06 01 03 00 00 00 08", "request"},
            R"({"type":"traffic","conn":2,"dir":"tx","hex":"00 01 00 00 00 06 01 03 00 00 00 08","note":"request"})"},
        JsonCase{"traffic_empty", ui_event::Traffic{3, "rx", "", ""},
                 R"({"type":"traffic","conn":3,"dir":"rx","hex":"","note":""})"},
        JsonCase{
            "registers",
            ui_event::Poll{18446744073709551615u, 7, poll_outcome::Registers{{0, 65535}}},
            R"({"type":"poll","conn":18446744073709551615,"poll_id":7,"outcome":{"status":"registers","values":[0,65535]}})"},
        JsonCase{
            "bits", ui_event::Poll{2, 1, poll_outcome::Bits{{true, false}}},
            R"({"type":"poll","conn":2,"poll_id":1,"outcome":{"status":"bits","values":[true,false]}})"},
        JsonCase{"empty_bits", ui_event::Poll{2, 1, poll_outcome::Bits{}},
                 R"({"type":"poll","conn":2,"poll_id":1,"outcome":{"status":"bits","values":[]}})"},
        JsonCase{
            "exception", ui_event::Poll{2, 3, poll_outcome::Exception{2, ILLEGAL_ADDRESS}},
            R"({"type":"poll","conn":2,"poll_id":3,"outcome":{"status":"exception","code":2,"text":")" ILLEGAL_ADDRESS
            R"("}})"},
        JsonCase{
            "error", ui_event::Poll{2, 3, poll_outcome::Error{"no response"}},
            R"({"type":"poll","conn":2,"poll_id":3,"outcome":{"status":"error","text":"no response"}})"},
        JsonCase{"write_ok", ui_event::WriteResult{2, true, "write accepted"},
                 R"({"type":"write_result","conn":2,"ok":true,"text":"write accepted"})"},
        JsonCase{
            "write_failed", ui_event::WriteResult{2, false, "connection closed by device"},
            R"({"type":"write_result","conn":2,"ok":false,"text":"connection closed by device"})"},
        // Texts from a device or a file may hold anything: quotes, control bytes, broken UTF-8.
        JsonCase{"escaped", ui_event::ConnState{4, "a\"b\\c\n\x01\x7f"},
                 R"({"type":"conn_state","conn":4,"state":"a\"b\\c\n\u0001)"
                 "\x7f\"}"},
        JsonCase{"invalid_utf8", ui_event::ConnState{4, "x\xFFy"},
                 "{\"type\":\"conn_state\",\"conn\":4,\"state\":\"x\xEF\xBF\xBDy\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelmar::app
