/*
 * Decodes a server's reply against the request that was sent, and encodes replies from Response
 * values. decode_response first recognises an exception reply, whose function byte is the
 * request's with 0x80 set. Otherwise it requires the same function byte and visits the sent
 * request to pick the reply shape. Read replies are judged by the byte count the request's
 * quantity implies, and write replies must echo the address and value or quantity that were sent.
 * encode_response builds the same layouts from a Response alone, with no request to check against.
 */
#include "quelmar/modbus/bits.hpp"
#include "quelmar/modbus/overloaded.hpp"
#include "quelmar/modbus/pdu.hpp"
#include "wire.hpp"

namespace quelmar::modbus {

namespace {

constexpr std::uint8_t exception_bit = 0x80;

using ByteView = std::span<const std::uint8_t>;

// Carries the sent and echoed values together with the name of the field that differed, such as
// "start address".
Err<PduError> echo_mismatch(std::string_view field, std::uint16_t sent, std::uint16_t echoed) {
    return Err{PduError{PduError::EchoMismatch{field, sent, echoed}}};
}

// A read reply: function, byte count, data. The byte count must be the one the quantity asks for
// before the length is judged, and bits beyond the quantity in the last byte are ignored.
template <class Answer, class Read>
Result<Response, PduError> decode_read(const Read& read, ByteView pdu) {
    // True when Answer has a coils member; this picks the bit layout at compile time.
    constexpr bool bits = requires(Answer answer) {
        answer.coils;
    };
    if (pdu.size() < 2) return Err{PduError::Truncated{2, pdu.size()}};
    // Reading 10 coils expects 2 data bytes, and reading 10 registers expects 20.
    const std::size_t expected = bits ? wire::bit_bytes(read.qty) : 2 * std::size_t{read.qty};
    if (pdu[1] != expected) return Err{PduError::ByteCountMismatch{pdu[1], expected}};
    // The total must be exactly 2 + expected, so anything after the data fails as trailing bytes.
    if (auto error = wire::check_length(pdu, 2 + expected)) return Err{*error};
    const ByteView data = pdu.subspan(2);
    if constexpr (bits) {
        // The length check leaves enough bytes for read.qty bits, so unpack_bits returns a value;
        // extra high bits in the last byte are dropped.
        return Response{Answer{*unpack_bits(data, read.qty)}};
    } else {
        return Response{Answer{be_words(data)}};
    }
}

// A multiple-write reply echoes the start and the number of values sent.
template <class Answer, class Write>
Result<Response, PduError> decode_multiple_write(const Write& write, ByteView pdu) {
    // Exactly five bytes: function, echoed start, echoed quantity.
    if (auto error = wire::check_length(pdu, 5)) return Err{*error};
    const std::uint16_t start = wire::word_at(pdu, 1);
    if (start != write.start) return echo_mismatch("start address", write.start, start);
    const std::uint16_t qty = wire::word_at(pdu, 3);
    // The quantity sent is the size of the values list, since the request type carries no separate
    // count.
    if (qty != write.values.size()) {
        return echo_mismatch("quantity", static_cast<std::uint16_t>(write.values.size()), qty);
    }
    // Start is checked before quantity, so a reply wrong in both reports the start.
    return Response{Answer{start, qty}};
}

// Read-bits reply: function, packed byte count, then the coils packed least significant bit first.
template <class Answer>
Bytes bits_answer(const Answer& answer) {
    const Bytes packed = pack_bits(answer.coils);
    Bytes pdu;
    pdu.reserve(2 + packed.size());
    pdu.push_back(Answer::function_code);
    pdu.push_back(static_cast<std::uint8_t>(packed.size()));
    pdu.insert(pdu.end(), packed.begin(), packed.end());
    return pdu;
}

template <class Answer>
Bytes registers_answer(const Answer& answer) {
    // Function, then a byte count of two per register, then each value big-endian.
    Bytes pdu{Answer::function_code, static_cast<std::uint8_t>(2 * answer.values.size())};
    for (std::uint16_t value : answer.values) wire::put_word(pdu, value);
    return pdu;
}

// Layout shared by all four write replies: function and two big-endian words.
template <class Answer>
Bytes two_word_answer(std::uint16_t first, std::uint16_t second) {
    Bytes pdu{Answer::function_code};
    wire::put_word(pdu, first);
    wire::put_word(pdu, second);
    return pdu;
}

}  // namespace

Result<Response, PduError> decode_response(const Request& sent, ByteView pdu) {
    if (pdu.empty()) return Err{PduError::Empty{}};
    const std::uint8_t function = sent.function_code();
    // Checked before the function match, so an exception reply is not reported as a function
    // mismatch. from_wire accepts any code byte, keeping unnamed ones as Other.
    if (pdu[0] == (function | exception_bit)) {
        // An exception reply is exactly two bytes: the flagged function and the code.
        if (auto error = wire::check_length(pdu, 2)) return Err{*error};
        return Response{Response::Exception{function, ExceptionCode::from_wire(pdu[1])}};
    }
    if (pdu[0] != function) return Err{PduError::FunctionMismatch{function, pdu[0]}};
    return std::visit(
        Overloaded{
            [&](const Request::ReadCoils& r) { return decode_read<Response::ReadCoils>(r, pdu); },
            [&](const Request::ReadDiscreteInputs& r) {
                return decode_read<Response::ReadDiscreteInputs>(r, pdu);
            },
            [&](const Request::ReadHoldingRegisters& r) {
                return decode_read<Response::ReadHoldingRegisters>(r, pdu);
            },
            [&](const Request::ReadInputRegisters& r) {
                return decode_read<Response::ReadInputRegisters>(r, pdu);
            },
            [&](const Request::WriteSingleCoil& w) -> Result<Response, PduError> {
                if (auto error = wire::check_length(pdu, 5)) return Err{*error};
                const std::uint16_t addr = wire::word_at(pdu, 1);
                if (addr != w.addr) return echo_mismatch("address", w.addr, addr);
                // The echo is compared as a wire word, so any value other than the one sent fails,
                // even the other valid coil word.
                const std::uint16_t sent_value = w.on ? wire::coil_on : wire::coil_off;
                const std::uint16_t value = wire::word_at(pdu, 3);
                if (value != sent_value) return echo_mismatch("coil value", sent_value, value);
                return Response{Response::WriteSingleCoil{addr, w.on}};
            },
            [&](const Request::WriteSingleRegister& w) -> Result<Response, PduError> {
                if (auto error = wire::check_length(pdu, 5)) return Err{*error};
                const std::uint16_t addr = wire::word_at(pdu, 1);
                if (addr != w.addr) return echo_mismatch("address", w.addr, addr);
                const std::uint16_t value = wire::word_at(pdu, 3);
                if (value != w.value) return echo_mismatch("register value", w.value, value);
                return Response{Response::WriteSingleRegister{addr, value}};
            },
            [&](const Request::WriteMultipleCoils& w) {
                return decode_multiple_write<Response::WriteMultipleCoils>(w, pdu);
            },
            [&](const Request::WriteMultipleRegisters& w) {
                return decode_multiple_write<Response::WriteMultipleRegisters>(w, pdu);
            },
        },
        sent);
}

// Only builds bytes; nothing here is checked against a request.
Bytes encode_response(const Response& response) {
    return std::visit(
        Overloaded{
            [](const Response::ReadCoils& r) { return bits_answer(r); },
            [](const Response::ReadDiscreteInputs& r) { return bits_answer(r); },
            [](const Response::ReadHoldingRegisters& r) { return registers_answer(r); },
            [](const Response::ReadInputRegisters& r) { return registers_answer(r); },
            [](const Response::WriteSingleCoil& w) {
                // The bool is mapped back to the coil word the request uses.
                return two_word_answer<Response::WriteSingleCoil>(
                    w.addr, w.on ? wire::coil_on : wire::coil_off);
            },
            [](const Response::WriteSingleRegister& w) {
                return two_word_answer<Response::WriteSingleRegister>(w.addr, w.value);
            },
            [](const Response::WriteMultipleCoils& w) {
                return two_word_answer<Response::WriteMultipleCoils>(w.start, w.qty);
            },
            [](const Response::WriteMultipleRegisters& w) {
                return two_word_answer<Response::WriteMultipleRegisters>(w.start, w.qty);
            },
            [](const Response::Exception& e) {
                // Or-ed rather than added, so a code that already carries the bit stays one byte.
                return Bytes{static_cast<std::uint8_t>(e.function | exception_bit),
                             e.code.wire_code()};
            },
        },
        response);
}

}  // namespace quelmar::modbus
