/*
 * Builds the decode error texts users see and the descriptions of tape nodes they quote. Floats
 * are printed as the shortest digits that read back to the same double.
 */
#include "decode_messages.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quelmar::app::messages {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The sign is taken from the sign bit, so negative zero prints as "-0.0".
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) return out + "0.0";

    // The shortest round-trip digits and their decimal exponent, laid out in plain decimal where
    // that stays short, and as d.ddde±x otherwise.
    char buf[32];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // For 0.00015 the digits are "15" and the exponent is -4, so point is -3.
    const int point = exponent + 1;  // digits before the decimal point
    // Whole numbers: 1234 has digits "1234" and point 4, giving "1234.0".
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // Other cases go to exponent form: 1.5e-7 has point -6, giving "1.5e-7", and 1e300 gives
        // "1e300".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string describe(const JsonTape& tape, std::size_t i) {
    const auto& node = tape[i];
    switch (node.type) {
        case JsonType::Null:
            return "null";
        case JsonType::Boolean:
            return node.a ? "boolean `true`" : "boolean `false`";
        case JsonType::Negative:
            return "integer `" + std::to_string(negative_of(node)) + "`";
        case JsonType::Unsigned:
            return "integer `" + std::to_string(node.a) + "`";
        case JsonType::Float:
            return "floating point `" + float_text(float_of(node)) + "`";
        case JsonType::String: {
            std::string out = "string \"";
            // Quotes and backslashes in the string are escaped with a backslash.
            for (char c : tape.text(i)) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            return out + "\"";
        }
        case JsonType::Array:
            return "sequence";
        case JsonType::Object:
            return "map";
    }
    return {};
}

std::string invalid_type(const JsonTape& tape, std::size_t i, std::string_view expected) {
    return "invalid type: " + describe(tape, i) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string elements_in_sequence(std::size_t count) {
    return std::to_string(count) + " elements in sequence";
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
    return "duplicate field `" + std::string(name) + "`";
}

// Two accepted names read "expected `a` or `b`". Any other count uses "one of" with comma
// separators, so a single name reads "one of `a`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> accepted) {
    std::string out = "unknown variant `";
    out += found;
    out += "`, expected ";
    if (accepted.size() != 2) out += "one of ";
    for (std::size_t k = 0; k < accepted.size(); ++k) {
        if (k > 0) out += accepted.size() == 2 ? " or " : ", ";
        out += '`';
        out += accepted[k];
        out += '`';
    }
    return out;
}

}  // namespace quelmar::app::messages
