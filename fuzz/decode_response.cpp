// Any reply a device gives to any request. The first five bytes choose the request (variant,
// then two words); the rest is the reply's PDU.
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "quelmar/modbus/pdu.hpp"

using namespace quelmar::modbus;

namespace {

Request request_from(std::span<const std::uint8_t> head) {
    const auto first = static_cast<std::uint16_t>(head[1] << 8 | head[2]);
    const auto second = static_cast<std::uint16_t>(head[3] << 8 | head[4]);
    // Up to 2000 values, beyond either limit, so replies to refused requests are tried too.
    const std::size_t count = second % 2001;
    switch (head[0] % 8) {
        case 0:
            return Request::ReadCoils{first, second};
        case 1:
            return Request::ReadDiscreteInputs{first, second};
        case 2:
            return Request::ReadHoldingRegisters{first, second};
        case 3:
            return Request::ReadInputRegisters{first, second};
        case 4:
            return Request::WriteSingleCoil{first, (second & 1) != 0};
        case 5:
            return Request::WriteSingleRegister{first, second};
        case 6:
            return Request::WriteMultipleCoils{first, std::vector<bool>(count, true)};
        default:
            return Request::WriteMultipleRegisters{first, std::vector<std::uint16_t>(count)};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::span input(data, size);
    const Request sent = request_from(input.first(5));
    const auto response = decode_response(sent, input.subspan(5));
    if (!response) {
        FUZZ_CHECK(!response.error().text().empty());
        return 0;
    }
    FUZZ_CHECK(!response->debug_text().empty());
    // What the slave side would write for this answer must be accepted as the same answer.
    FUZZ_CHECK(decode_response(sent, encode_response(*response)) == response);
    return 0;
}
