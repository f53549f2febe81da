#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quelmar/modbus/errors.hpp"
#include "quelmar/modbus/exception_code.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::modbus {

// The shapes shared by several variants, each told apart by its function code.
template <std::uint8_t F>
struct AddressBlock {
    static constexpr std::uint8_t function_code = F;
    std::uint16_t start;
    std::uint16_t qty;
    bool operator==(const AddressBlock&) const = default;
};
template <std::uint8_t F>
struct BitList {
    static constexpr std::uint8_t function_code = F;
    std::vector<bool> coils;
    bool operator==(const BitList&) const = default;
};
template <std::uint8_t F>
struct WordList {
    static constexpr std::uint8_t function_code = F;
    std::vector<std::uint16_t> values;
    bool operator==(const WordList&) const = default;
};

// A single write and its echo carry the same fields.
struct WriteSingleCoil {
    static constexpr std::uint8_t function_code = 0x05;
    std::uint16_t addr;
    bool on;
    bool operator==(const WriteSingleCoil&) const = default;
};
struct WriteSingleRegister {
    static constexpr std::uint8_t function_code = 0x06;
    std::uint16_t addr;
    std::uint16_t value;
    bool operator==(const WriteSingleRegister&) const = default;
};

namespace requests {
using ReadCoils = AddressBlock<0x01>;
using ReadDiscreteInputs = AddressBlock<0x02>;
using ReadHoldingRegisters = AddressBlock<0x03>;
using ReadInputRegisters = AddressBlock<0x04>;
using WriteSingleCoil = modbus::WriteSingleCoil;
using WriteSingleRegister = modbus::WriteSingleRegister;
// The quantity of a multiple write is the length of its list.
struct WriteMultipleCoils {
    static constexpr std::uint8_t function_code = 0x0F;
    std::uint16_t start;
    std::vector<bool> values;
    bool operator==(const WriteMultipleCoils&) const = default;
};
struct WriteMultipleRegisters {
    static constexpr std::uint8_t function_code = 0x10;
    std::uint16_t start;
    std::vector<std::uint16_t> values;
    bool operator==(const WriteMultipleRegisters&) const = default;
};
}  // namespace requests

// One Modbus request of the eight handled function codes (01-06, 0F, 10).
class Request
    : public std::variant<requests::ReadCoils, requests::ReadDiscreteInputs,
                          requests::ReadHoldingRegisters, requests::ReadInputRegisters,
                          requests::WriteSingleCoil, requests::WriteSingleRegister,
                          requests::WriteMultipleCoils, requests::WriteMultipleRegisters> {
  public:
    using ReadCoils = requests::ReadCoils;
    using ReadDiscreteInputs = requests::ReadDiscreteInputs;
    using ReadHoldingRegisters = requests::ReadHoldingRegisters;
    using ReadInputRegisters = requests::ReadInputRegisters;
    using WriteSingleCoil = requests::WriteSingleCoil;
    using WriteSingleRegister = requests::WriteSingleRegister;
    using WriteMultipleCoils = requests::WriteMultipleCoils;
    using WriteMultipleRegisters = requests::WriteMultipleRegisters;

    using variant::variant;

    std::uint8_t function_code() const;
    bool operator==(const Request&) const = default;
};

namespace responses {
using ReadCoils = BitList<0x01>;
using ReadDiscreteInputs = BitList<0x02>;
using ReadHoldingRegisters = WordList<0x03>;
using ReadInputRegisters = WordList<0x04>;
using WriteSingleCoil = modbus::WriteSingleCoil;
using WriteSingleRegister = modbus::WriteSingleRegister;
using WriteMultipleCoils = AddressBlock<0x0F>;
using WriteMultipleRegisters = AddressBlock<0x10>;
struct Exception {
    // The plain function code of the request, without the 0x80 bit.
    std::uint8_t function;
    ExceptionCode code;
    bool operator==(const Exception&) const = default;
};
}  // namespace responses

// One Modbus reply: the variant of the request's name, or an exception.
class Response
    : public std::variant<
          responses::ReadCoils, responses::ReadDiscreteInputs, responses::ReadHoldingRegisters,
          responses::ReadInputRegisters, responses::WriteSingleCoil, responses::WriteSingleRegister,
          responses::WriteMultipleCoils, responses::WriteMultipleRegisters, responses::Exception> {
  public:
    using ReadCoils = responses::ReadCoils;
    using ReadDiscreteInputs = responses::ReadDiscreteInputs;
    using ReadHoldingRegisters = responses::ReadHoldingRegisters;
    using ReadInputRegisters = responses::ReadInputRegisters;
    using WriteSingleCoil = responses::WriteSingleCoil;
    using WriteSingleRegister = responses::WriteSingleRegister;
    using WriteMultipleCoils = responses::WriteMultipleCoils;
    using WriteMultipleRegisters = responses::WriteMultipleRegisters;
    using Exception = responses::Exception;

    using variant::variant;

    // The reply written out field by field, e.g. "WriteSingleCoil { addr: 5, on: true }".
    std::string debug_text() const;
    bool operator==(const Response&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// Master side: the PDU of a request, or the limit it breaks (quantity first, then address end).
Result<Bytes, RequestError> encode_request(const Request& request);

// Master side: checks a device's reply against the request that was sent.
Result<Response, PduError> decode_response(const Request& sent, std::span<const std::uint8_t> pdu);

// Slave side: the request in a received PDU. Quantities and addresses are the slave's to judge.
Result<Request, PduError> decode_request(std::span<const std::uint8_t> pdu);

// Slave side: the PDU of an answer. Callers keep read answers within 2000 bits or 125 registers,
// so the byte count fits its one byte.
Bytes encode_response(const Response& response);

}  // namespace quelmar::modbus
