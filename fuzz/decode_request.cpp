// Any bytes a remote master sends to the slave.
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "quelmar/modbus/pdu.hpp"

using namespace quelmar::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = decode_request(std::span(data, size));
    if (!request) {
        FUZZ_CHECK(!request.error().text().empty());
        return 0;
    }
    // A request we can send again must read back as itself.
    const auto pdu = encode_request(*request);
    if (pdu) {
        FUZZ_CHECK(pdu->size() == size);
        FUZZ_CHECK(decode_request(*pdu) == request);
    } else {
        FUZZ_CHECK(!pdu.error().text().empty());
    }
    return 0;
}
