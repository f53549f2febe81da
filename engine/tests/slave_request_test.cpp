/*
 * Tests carry_out_request directly on a RegisterMap, with no transport. Each Request must give the
 * exact Response or exception, a refused one must leave the map unchanged, and a write must change
 * only the addresses it names. sample_map builds a fresh map whose blocks leave gaps, so addresses
 * can be checked at block edges and across gaps.
 */
#include <gtest/gtest.h>

#include "quelmar/engine/slave.hpp"

namespace quelmar::engine {
namespace {

using modbus::ExceptionCode;
using modbus::Request;
using modbus::Response;

// Tables: coils 0..99 and 65500..65535, discrete 0..9, holding 0..9 and 65530..65535, input 0..4.
RegisterMap sample_map() {
    // The blocks of each table lie apart, so coils 100..65499 and holding 10..65529 have no
    // address at all; several cases sit on those edges.
    MapDef def;
    def.coils = {{0, std::vector<bool>(100, false)}, {65500, std::vector<bool>(36, true)}};
    def.discrete = {{0, {true, false, true, false, true, false, true, false, true, false}}};
    def.holding = {{0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                   {65530, std::vector<std::uint16_t>(6, 7)}};
    def.input = {{0, {20, 21, 22, 23, 24}}};
    return *build_register_map(def);
}

// Builds the expected exception answer, carrying the request's function code, for the table of
// cases.
Response refused(std::uint8_t function, ExceptionCode code) {
    return Response::Exception{function, code};
}

TEST(CarryOutRequest, LimitsAddressesAndRangesInTheirOrder) {
    const ExceptionCode value = ExceptionCode::IllegalDataValue{};
    const ExceptionCode address = ExceptionCode::IllegalDataAddress{};
    struct Case {
        const char* name;
        Request request;
        Response want;
    };
    // Each pair marks one boundary. 126 registers at 65535 is refused as a value although its
    // range also overflows, so the quantity is checked first. 2000 coils passes the quantity check
    // and fails on the address, while 2001 fails on quantity. For writes, 1968 coils pass the
    // quantity check and 1969 do not, and 124 registers are refused as a value.
    const Case cases[] = {
        {"read holding", Request::ReadHoldingRegisters{8, 2},
         Response::ReadHoldingRegisters{{18, 19}}},
        {"read holding past the range", Request::ReadHoldingRegisters{9, 2},
         refused(0x03, address)},
        {"126 registers: the quantity before the address",
         Request::ReadHoldingRegisters{65535, 126}, refused(0x03, value)},
        {"0 registers", Request::ReadHoldingRegisters{0, 0}, refused(0x03, value)},
        {"2 registers at 65535", Request::ReadHoldingRegisters{65535, 2}, refused(0x03, address)},
        {"up to the last address", Request::ReadHoldingRegisters{65534, 2},
         Response::ReadHoldingRegisters{{7, 7}}},
        {"read input", Request::ReadInputRegisters{3, 2}, Response::ReadInputRegisters{{23, 24}}},
        {"input has no address 5", Request::ReadInputRegisters{4, 2}, refused(0x04, address)},
        {"read discrete", Request::ReadDiscreteInputs{0, 3},
         Response::ReadDiscreteInputs{{true, false, true}}},
        {"2000 coils is the most", Request::ReadCoils{0, 2000}, refused(0x01, address)},
        {"2001 coils", Request::ReadCoils{0, 2001}, refused(0x01, value)},
        {"coils across the gap", Request::ReadCoils{99, 2}, refused(0x01, address)},
        {"write a coil nowhere", Request::WriteSingleCoil{100, true}, refused(0x05, address)},
        {"write a coil", Request::WriteSingleCoil{5, true}, Response::WriteSingleCoil{5, true}},
        {"write a register", Request::WriteSingleRegister{65535, 9},
         Response::WriteSingleRegister{65535, 9}},
        {"write a register nowhere", Request::WriteSingleRegister{10, 9}, refused(0x06, address)},
        {"1968 coils is the most", Request::WriteMultipleCoils{0, std::vector<bool>(1968)},
         refused(0x0F, address)},
        {"1969 coils", Request::WriteMultipleCoils{0, std::vector<bool>(1969)},
         refused(0x0F, value)},
        {"coils past 65535", Request::WriteMultipleCoils{65530, std::vector<bool>(7)},
         refused(0x0F, address)},
        {"write coils", Request::WriteMultipleCoils{65530, std::vector<bool>(6)},
         Response::WriteMultipleCoils{65530, 6}},
        {"124 registers", Request::WriteMultipleRegisters{0, std::vector<std::uint16_t>(124)},
         refused(0x10, value)},
        {"registers across a gap", Request::WriteMultipleRegisters{9, {1, 2}},
         refused(0x10, address)},
        {"write registers", Request::WriteMultipleRegisters{2, {1, 2}},
         Response::WriteMultipleRegisters{2, 2}},
    };
    // A fresh map for each case keeps a write in one case from changing what a later case reads.
    for (const auto& c : cases) {
        auto map = sample_map();
        EXPECT_EQ(carry_out_request(map, c.request), c.want) << c.name;
        // Only refusals are compared with an untouched map: a refused request must leave every
        // table exactly as it was built.
        if (std::holds_alternative<Response::Exception>(c.want)) {
            EXPECT_EQ(map, sample_map()) << c.name << ": a refused request changes nothing";
        }
    }
}

TEST(CarryOutRequest, WritesChangeOnlyTheirAddresses) {
    auto map = sample_map();
    (void)carry_out_request(map, Request::WriteSingleCoil{5, true});
    (void)carry_out_request(map, Request::WriteMultipleRegisters{2, {100, 200}});
    (void)carry_out_request(map, Request::WriteSingleRegister{9, 900});
    // The expected map gets the same values written straight into its tables, so equality shows
    // that the requests touched nothing else.
    auto want = sample_map();
    ASSERT_TRUE(want.write_bit_range(BitTable::Coils, 5, {true}));
    ASSERT_TRUE(want.write_reg_range(RegisterTable::Holding, 2, {100, 200}));
    ASSERT_TRUE(want.write_reg_range(RegisterTable::Holding, 9, {900}));
    EXPECT_EQ(map, want);
    // Registers 2, 3 and 9 now hold 100, 200 and 900, and every other register keeps its built
    // value.
    EXPECT_EQ(map.read_reg_range(RegisterTable::Holding, 0, 10),
              (std::vector<std::uint16_t>{10, 11, 100, 200, 14, 15, 16, 17, 18, 900}));
}

}  // namespace
}  // namespace quelmar::engine
