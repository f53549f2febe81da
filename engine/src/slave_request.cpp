/*
 * Turns one decoded request into its response by acting on the register map. carry_out_request
 * dispatches on the request's alternative. Each read goes through read_block, which checks
 * quantity and address range with check_block before asking the map. The multi-value writes call
 * check_block themselves, while single writes go straight to the map. A failed check becomes an
 * exception response carrying the request's function code: IllegalDataValue for a bad quantity,
 * IllegalDataAddress for a bad range. A refusal by the map also becomes IllegalDataAddress.
 */
#include <cstdint>

#include "quelmar/engine/slave.hpp"
#include "quelmar/modbus/overloaded.hpp"

namespace quelmar::engine {

namespace {

using modbus::ExceptionCode;
using modbus::Request;
using modbus::Response;

// The limits a request must meet before the map is looked at.
std::optional<ExceptionCode> check_block(std::uint16_t start, std::size_t qty, std::size_t max) {
    // The quantity is tested before the address, so a request that is wrong in both is refused
    // with IllegalDataValue.
    if (qty < 1 || qty > max) return ExceptionCode::IllegalDataValue{};
    // The sum is widened to 32 bits so it cannot wrap. Start 65535 with qty 1 gives 65536 and
    // passes, while qty 2 gives 65537 and is refused.
    if (std::uint32_t{start} + qty > 65536) return ExceptionCode::IllegalDataAddress{};
    return std::nullopt;
}

// F is the function code echoed in the exception response, so it must be known at compile time.
template <std::uint8_t F>
Response refuse(ExceptionCode code) {
    return Response::Exception{F, code};
}

template <typename Answer, typename Block, typename ReadFn>
Response read_block(const Block& block, std::size_t max, ReadFn read) {
    // Block::function_code supplies the code that a refusal echoes back.
    if (auto refused = check_block(block.start, block.qty, max)) {
        return refuse<Block::function_code>(*refused);
    }
    auto values = read(block.start, block.qty);
    // When the map returns no values for the range, the request is refused as an illegal address.
    if (!values) return refuse<Block::function_code>(ExceptionCode::IllegalDataAddress{});
    return Answer{std::move(*values)};
}

}  // namespace

Response carry_out_request(RegisterMap& map, const Request& request) {
    return std::visit(
        modbus::Overloaded{
            [&](const Request::ReadCoils& r) -> Response {
                // At most 2000 bits in one read of coils or discrete inputs.
                return read_block<Response::ReadCoils>(r, 2000, [&](auto start, auto qty) {
                    return map.read_bit_range(BitTable::Coils, start, qty);
                });
            },
            [&](const Request::ReadDiscreteInputs& r) -> Response {
                return read_block<Response::ReadDiscreteInputs>(r, 2000, [&](auto start, auto qty) {
                    return map.read_bit_range(BitTable::Discrete, start, qty);
                });
            },
            [&](const Request::ReadHoldingRegisters& r) -> Response {
                // At most 125 registers in one read of holding or input registers.
                return read_block<Response::ReadHoldingRegisters>(
                    r, 125, [&](auto start, auto qty) {
                        return map.read_reg_range(RegisterTable::Holding, start, qty);
                    });
            },
            [&](const Request::ReadInputRegisters& r) -> Response {
                return read_block<Response::ReadInputRegisters>(r, 125, [&](auto start, auto qty) {
                    return map.read_reg_range(RegisterTable::Input, start, qty);
                });
            },
            [&](const Request::WriteSingleCoil& r) -> Response {
                // Single writes skip check_block, because one value at any 16-bit address cannot
                // run past the end; only the map can refuse them.
                if (!map.write_bit_range(BitTable::Coils, r.addr, {r.on})) {
                    return refuse<0x05>(ExceptionCode::IllegalDataAddress{});
                }
                return Response::WriteSingleCoil{r.addr, r.on};
            },
            [&](const Request::WriteSingleRegister& r) -> Response {
                if (!map.write_reg_range(RegisterTable::Holding, r.addr, {r.value})) {
                    return refuse<0x06>(ExceptionCode::IllegalDataAddress{});
                }
                return Response::WriteSingleRegister{r.addr, r.value};
            },
            [&](const Request::WriteMultipleCoils& r) -> Response {
                // At most 1968 coils in one write.
                if (auto refused = check_block(r.start, r.values.size(), 1968)) {
                    return refuse<0x0F>(*refused);
                }
                if (!map.write_bit_range(BitTable::Coils, r.start, r.values)) {
                    return refuse<0x0F>(ExceptionCode::IllegalDataAddress{});
                }
                // Narrowing the count to 16 bits loses nothing, because check_block has already
                // capped it at 1968.
                return Response::WriteMultipleCoils{r.start,
                                                    static_cast<std::uint16_t>(r.values.size())};
            },
            [&](const Request::WriteMultipleRegisters& r) -> Response {
                // At most 123 registers in one write.
                if (auto refused = check_block(r.start, r.values.size(), 123)) {
                    return refuse<0x10>(*refused);
                }
                if (!map.write_reg_range(RegisterTable::Holding, r.start, r.values)) {
                    return refuse<0x10>(ExceptionCode::IllegalDataAddress{});
                }
                return Response::WriteMultipleRegisters{
                    r.start, static_cast<std::uint16_t>(r.values.size())};
            },
        },
        request);
}

}  // namespace quelmar::engine
