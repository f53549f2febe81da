// Any bytes at the front of a Modbus TCP receive buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "quelmar/modbus/frame.hpp"

using namespace quelmar::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span buffer(data, size);
    const auto outcome = decode_mbap(buffer);
    if (const auto* error = std::get_if<FrameError>(&outcome)) {
        FUZZ_CHECK(!error->text().empty());
    } else if (const auto* decoded = std::get_if<MbapDecoded>(&outcome)) {
        // The frame is exactly the bytes it used, and it is written back byte for byte.
        FUZZ_CHECK(decoded->used <= size && decoded->used <= 260);
        const auto again =
            encode_mbap(decoded->frame.transaction_id, decoded->frame.unit_id, decoded->frame.pdu);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), buffer.begin(),
                              buffer.begin() + static_cast<std::ptrdiff_t>(decoded->used)) &&
                   again.size() == decoded->used);
    } else {
        FUZZ_CHECK(size < 260);
    }
    return 0;
}
