/*
 * Gives gtest readable printers for the codec's types and a helper that turns spaced hex text into
 * bytes. The PrintTo overloads sit in the types' own namespace so gtest finds them by
 * argument-dependent lookup.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quelmar/modbus/frame.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::modbus {

// Readable failure messages: gtest would otherwise dump the objects' raw bytes.
inline void PrintTo(const Response& response, std::ostream* os) {
    *os << response.debug_text();
}
inline void PrintTo(const PduError& error, std::ostream* os) {
    *os << error.text();
}
inline void PrintTo(const RequestError& error, std::ostream* os) {
    *os << error.text();
}
inline void PrintTo(const FrameError& error, std::ostream* os) {
    *os << error.text();
}
// A request is shown by its encoded PDU, or by the encoding error when it has none.
inline void PrintTo(const Request& request, std::ostream* os) {
    *os << "request with function " << int{request.function_code()} << " and PDU ";
    const auto pdu = encode_request(request);
    *os << (pdu ? ::testing::PrintToString(*pdu) : pdu.error().text());
}
template <class T, class E>
void PrintTo(const Result<T, E>& result, std::ostream* os) {
    if (result) {
        *os << "value " << ::testing::PrintToString(*result);
    } else {
        *os << "error " << ::testing::PrintToString(result.error());
    }
}

}  // namespace quelmar::modbus

namespace quelmar::modbus::test {

// "05 00 0A FF 00" -> the five bytes.
inline std::vector<std::uint8_t> hex(const std::string& text) {
    // Reading stops at the first token that is not hex, and each value keeps only its low byte.
    // Empty text gives no bytes, as the Empty decode case needs.
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

}  // namespace quelmar::modbus::test
