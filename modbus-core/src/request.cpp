/*
 * Checks and encodes Modbus requests into PDU bytes, and decodes PDU bytes back into requests.
 * Encoding visits the Request variant. Reads and multiple writes must first pass check_block,
 * which bounds the quantity and keeps start plus quantity within 65536 addresses. They are then
 * written as a function byte followed by big-endian words, while single writes are written without
 * any check. Decoding checks only the byte layout, never quantity or address limits, and returns a
 * PduError for the first fault found.
 */
#include <optional>

#include "quelmar/modbus/bits.hpp"
#include "quelmar/modbus/overloaded.hpp"
#include "quelmar/modbus/pdu.hpp"
#include "wire.hpp"

namespace quelmar::modbus {

namespace {

using ReadCoils = Request::ReadCoils;
using ReadDiscreteInputs = Request::ReadDiscreteInputs;
using ReadHoldingRegisters = Request::ReadHoldingRegisters;
using ReadInputRegisters = Request::ReadInputRegisters;
using WriteSingleCoil = Request::WriteSingleCoil;
using WriteSingleRegister = Request::WriteSingleRegister;
using WriteMultipleCoils = Request::WriteMultipleCoils;
using WriteMultipleRegisters = Request::WriteMultipleRegisters;

// Upper quantity bounds passed to check_block as max: the two bit reads share the first, the two
// register reads the second, and the two multiple writes use the last two.
constexpr std::uint16_t max_read_bits = 2000;
constexpr std::uint16_t max_read_registers = 125;
constexpr std::uint16_t max_write_bits = 1968;
constexpr std::uint16_t max_write_registers = 123;
// One past the highest 16-bit address, so a block may end exactly here. Start 63536 with 2000
// coils reaches 65536 and passes; start 63537 reaches 65537 and fails.
constexpr std::uint32_t address_space = 65536;

// The quantity is judged before the address end, so a request that breaks both reports the
// quantity. A list longer than 16 bits can count is reported with its low 16 bits.
std::optional<RequestError> check_block(std::uint8_t function, std::uint16_t start, std::size_t qty,
                                        std::uint16_t max) {
    const auto qty16 = static_cast<std::uint16_t>(qty);
    // The full qty is compared, not qty16, so a count such as 65537 that truncates to 1 still
    // fails against max.
    if (qty < 1 || qty > max) return RequestError::QuantityOutOfRange{function, qty16, 1, max};
    // start is widened before the addition, so the sum cannot wrap at 16 bits.
    if (std::uint32_t{start} + qty > address_space) {
        return RequestError::AddressOverflow{start, qty16};
    }
    return std::nullopt;
}

// Encodes any of the four reads as five bytes: function, start word, quantity word. For example,
// ReadCoils{63536, 2000} gives 01 F8 30 07 D0. Nothing is built when check_block fails.
template <class Read>
Result<Bytes, RequestError> encode_read(const Read& read, std::uint16_t max) {
    if (auto error = check_block(Read::function_code, read.start, read.qty, max)) {
        return Err{*error};
    }
    Bytes pdu{Read::function_code};
    wire::put_word(pdu, read.start);
    wire::put_word(pdu, read.qty);
    return pdu;
}

// Both multiple writes share the header: function, start, quantity, byte count.
template <class Write>
Bytes multiple_write_header(const Write& write, std::size_t byte_count) {
    Bytes pdu{Write::function_code};
    wire::put_word(pdu, write.start);
    wire::put_word(pdu, static_cast<std::uint16_t>(write.values.size()));
    // The byte count is cast to one byte. Both callers run check_block first, which caps the data
    // at 246 bytes for coils (1968 / 8) and for registers (2 × 123).
    pdu.push_back(static_cast<std::uint8_t>(byte_count));
    return pdu;
}

}  // namespace

// Visits whichever alternative is held and returns that type's function_code, so callers need not
// know the alternative.
std::uint8_t Request::function_code() const {
    return std::visit([](const auto& request) { return request.function_code; }, *this);
}

Result<Bytes, RequestError> encode_request(const Request& request) {
    return std::visit(
        Overloaded{
            [](const ReadCoils& r) { return encode_read(r, max_read_bits); },
            [](const ReadDiscreteInputs& r) { return encode_read(r, max_read_bits); },
            [](const ReadHoldingRegisters& r) { return encode_read(r, max_read_registers); },
            [](const ReadInputRegisters& r) { return encode_read(r, max_read_registers); },
            [](const WriteSingleCoil& w) -> Result<Bytes, RequestError> {
                Bytes pdu{WriteSingleCoil::function_code};
                wire::put_word(pdu, w.addr);
                // The bool goes out as one of the two coil words, not as 0 or 1.
                wire::put_word(pdu, w.on ? wire::coil_on : wire::coil_off);
                return pdu;
            },
            [](const WriteSingleRegister& w) -> Result<Bytes, RequestError> {
                Bytes pdu{WriteSingleRegister::function_code};
                wire::put_word(pdu, w.addr);
                wire::put_word(pdu, w.value);
                return pdu;
            },
            [](const WriteMultipleCoils& w) -> Result<Bytes, RequestError> {
                if (auto error = check_block(WriteMultipleCoils::function_code, w.start,
                                             w.values.size(), max_write_bits)) {
                    return Err{*error};
                }
                // Packing before the header lets the header carry the packed length; nine coils
                // pack to the two bytes 85 01.
                const Bytes packed = pack_bits(w.values);
                Bytes pdu = multiple_write_header(w, packed.size());
                pdu.insert(pdu.end(), packed.begin(), packed.end());
                return pdu;
            },
            [](const WriteMultipleRegisters& w) -> Result<Bytes, RequestError> {
                if (auto error = check_block(WriteMultipleRegisters::function_code, w.start,
                                             w.values.size(), max_write_registers)) {
                    return Err{*error};
                }
                // Each register takes two bytes, so the byte count is twice the number of values.
                Bytes pdu = multiple_write_header(w, 2 * w.values.size());
                for (std::uint16_t value : w.values) wire::put_word(pdu, value);
                return pdu;
            },
        },
        request);
}

// Dispatches on the first byte. The fixed-length functions must be exactly five bytes. Multiple
// writes need a byte count that matches their quantity, followed by exactly that many data bytes
// after the six-byte header.
Result<Request, PduError> decode_request(std::span<const std::uint8_t> pdu) {
    if (pdu.empty()) return Err{PduError::Empty{}};
    const std::uint8_t function = pdu[0];
    switch (function) {
        case ReadCoils::function_code:
        case ReadDiscreteInputs::function_code:
        case ReadHoldingRegisters::function_code:
        case ReadInputRegisters::function_code:
        case WriteSingleCoil::function_code:
        case WriteSingleRegister::function_code: {
            // Rejects short and overlong PDUs before any word is read at offsets 1 and 3.
            if (auto error = wire::check_length(pdu, 5)) return Err{*error};
            const std::uint16_t first = wire::word_at(pdu, 1);
            const std::uint16_t second = wire::word_at(pdu, 3);
            switch (function) {
                case ReadCoils::function_code:
                    return Request{ReadCoils{first, second}};
                case ReadDiscreteInputs::function_code:
                    return Request{ReadDiscreteInputs{first, second}};
                case ReadHoldingRegisters::function_code:
                    return Request{ReadHoldingRegisters{first, second}};
                case ReadInputRegisters::function_code:
                    return Request{ReadInputRegisters{first, second}};
                case WriteSingleRegister::function_code:
                    return Request{WriteSingleRegister{first, second}};
                // Only WriteSingleCoil reaches here, as it is the one outer case not listed above.
                default:
                    // Any other word, 0x00FF included, is refused rather than read as on or off.
                    if (second != wire::coil_on && second != wire::coil_off) {
                        return Err{PduError::InvalidCoilValue{second}};
                    }
                    return Request{WriteSingleCoil{first, second == wire::coil_on}};
            }
        }
        case WriteMultipleCoils::function_code:
        case WriteMultipleRegisters::function_code: {
            // The byte count sits at offset 5, so six bytes must be present before it is read; the
            // full length is checked once the count is known.
            if (pdu.size() < 6) return Err{PduError::Truncated{6, pdu.size()}};
            const std::uint16_t start = wire::word_at(pdu, 1);
            const std::uint16_t qty = wire::word_at(pdu, 3);
            const std::uint8_t byte_count = pdu[5];
            const bool coils = function == WriteMultipleCoils::function_code;
            // Coils need ceil(qty / 8) bytes and registers two each. For 65535 registers this is
            // 131070, which a one-byte count can never equal.
            const std::size_t expected = coils ? wire::bit_bytes(qty) : 2 * std::size_t{qty};
            if (byte_count != expected) {
                return Err{PduError::ByteCountMismatch{byte_count, expected}};
            }
            if (auto error = wire::check_length(pdu, 6 + expected)) return Err{*error};
            const auto data = pdu.subspan(6);
            // After the length check, data holds exactly bit_bytes(qty) bytes, so unpack_bits
            // returns a value. A quantity of 0 decodes to an empty list.
            if (coils) return Request{WriteMultipleCoils{start, *unpack_bits(data, qty)}};
            return Request{WriteMultipleRegisters{start, be_words(data)}};
        }
        default:
            return Err{PduError::UnsupportedFunction{function}};
    }
}

}  // namespace quelmar::modbus
