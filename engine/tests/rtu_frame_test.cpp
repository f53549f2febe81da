/*
 * Checks the Modbus CRC-16 and RTU framing against fixed frames, then the reading rule
 * rtu_response_progress. Given the reply bytes held so far and the request's function code, it
 * returns the most bytes to read next, the length of a complete frame, or that the header cannot
 * be parsed. The table checks single steps of this rule. read_sizes replays it against a port that
 * always delivers what is asked for, to show the sequence of read sizes a whole reply takes.
 */
#include "quelmar/engine/rtu_frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

#include "quelmar/engine/crc16.hpp"

namespace quelmar::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Crc16Modbus, KnownValues) {
    constexpr std::string_view check = "123456789";
    EXPECT_EQ(crc16_modbus(Bytes(check.begin(), check.end())), 0x4B37);
    // An empty input leaves the CRC at its initial value of 0xFFFF.
    EXPECT_EQ(crc16_modbus(Bytes{}), 0xFFFF);
    // A read of 10 holding registers from unit 1, as every RTU device expects it.
    EXPECT_EQ(encode_rtu_frame(1, Bytes{0x03, 0x00, 0x00, 0x00, 0x0A}),
              (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_EQ(encode_rtu_frame(0x11, Bytes{0x06, 0x00, 0x01, 0x00, 0x03}),
              (Bytes{0x11, 0x06, 0x00, 0x01, 0x00, 0x03, 0x9A, 0x9B}));
}

struct ProgressCase {
    const char* name;
    std::uint8_t fc;
    Bytes held;
    RtuProgress expected;
    friend void PrintTo(const ProgressCase& c, std::ostream* os) {
        *os << fmt::format("{}: function {:02x}, held {:02x}", c.name, c.fc,
                           fmt::join(c.held, " "));
    }
};

class RtuProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(RtuProgressTest, JudgesTheBytesHeld) {
    const auto& c = GetParam();
    EXPECT_EQ(rtu_response_progress(c.held, c.fc), c.expected);
}

// The rule reads the header one byte at a time until it knows the length. A byte count of 4 leaves
// 4 data bytes plus 2 CRC, so Need 6. A byte count of 250 or 255 is capped at 64 per read. A
// complete read is 3 + 2 + 2 = 7 bytes. 0x83 needs the exception code and the CRC, 3 more.
// Function 5 or 6 has a fixed 8 bytes, so 2 held needs 6. A foreign exception such as 0x81 or an
// unknown function is judged unparseable at three bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, RtuProgressTest,
    testing::Values(ProgressCase{"nothing_held", 3, {}, RtuNeed{1}},
                    ProgressCase{"unit_only", 3, {1}, RtuNeed{1}},
                    ProgressCase{"read_needs_byte_count", 3, {1, 3}, RtuNeed{1}},
                    ProgressCase{"read_of_two_registers", 3, {1, 3, 4}, RtuNeed{6}},
                    ProgressCase{"read_of_125_registers", 3, {1, 3, 250}, RtuNeed{64}},
                    ProgressCase{"read_complete", 3, {1, 3, 2, 0, 7, 0xAA, 0xBB}, RtuComplete{7}},
                    ProgressCase{"exception_to_this_request", 3, {1, 0x83}, RtuNeed{3}},
                    ProgressCase{"exception_complete", 3, {1, 0x83, 2, 0xC0, 0xF1}, RtuComplete{5}},
                    ProgressCase{"write_echo", 6, {1, 6}, RtuNeed{6}},
                    ProgressCase{"multiple_write_echo", 0x10, {1, 0x10, 0, 0, 0, 2, 0}, RtuNeed{1}},
                    // The length follows the function byte received, not the one sent.
                    ProgressCase{"other_valid_function", 3, {1, 5}, RtuNeed{6}},
                    ProgressCase{"read_coils_byte_count_255", 1, {1, 1, 255}, RtuNeed{64}},
                    ProgressCase{
                        "exception_for_other_function_two_bytes", 3, {1, 0x81}, RtuNeed{1}},
                    ProgressCase{"exception_for_other_function", 3, {1, 0x81, 2}, RtuUnparseable{}},
                    ProgressCase{"unknown_function", 3, {1, 0x2B, 0}, RtuUnparseable{}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a port that delivers everything asked for sees: the sizes of successive reads.
std::vector<std::size_t> read_sizes(std::uint8_t fc, const Bytes& answer) {
    // The loop ends at the first verdict other than Need; each read is clipped to what is left of
    // the answer, as a port holding only those bytes would deliver.
    std::vector<std::size_t> sizes;
    Bytes held;
    for (;;) {
        const auto progress = rtu_response_progress(held, fc);
        const auto* need = std::get_if<RtuNeed>(&progress);
        if (!need) return sizes;
        sizes.push_back(need->max_bytes);
        const auto n = std::min(need->max_bytes, answer.size() - held.size());
        held.insert(held.end(), answer.begin() + held.size(), answer.begin() + held.size() + n);
    }
}

TEST(RtuProgress, ReadsOneByteAtATimeThenPiecesOf64) {
    // 255 bytes is 3 header bytes, 250 data bytes and 2 CRC bytes: three single-byte reads, then
    // 252 bytes as 64, 64, 64 and 60. The write echo takes 1, 1, 6, and the exception takes 1, 1,
    // 3.
    Bytes registers_125 = {1, 3, 250};
    registers_125.resize(255, 0x42);
    EXPECT_EQ(read_sizes(3, registers_125), (std::vector<std::size_t>{1, 1, 1, 64, 64, 64, 60}));
    EXPECT_EQ(read_sizes(6, Bytes{1, 6, 0, 1, 0, 3, 0x9A, 0x9B}),
              (std::vector<std::size_t>{1, 1, 6}));
    EXPECT_EQ(read_sizes(3, Bytes{1, 0x83, 2, 0, 0}), (std::vector<std::size_t>{1, 1, 3}));
}

}  // namespace
}  // namespace quelmar::engine
