/*
 * Builds the one-line field-by-field text of any Response. The visitor has one lambda for each of
 * the nine alternatives, so adding an alternative fails to compile until it gets a text. List
 * fields go through list_text.
 */
#include <fmt/format.h>

#include "quelmar/modbus/overloaded.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::modbus {

namespace {

// vector<bool> hands out proxies, hence the cast before formatting.
template <class T>
std::string list_text(const std::vector<T>& items) {
    // Joins items with ", " inside brackets, so {1, 2, 3} gives "[1, 2, 3]" and an empty list
    // gives "[]". Booleans print as true or false.
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{}", static_cast<T>(items[i]));
    }
    return text + "]";
}

}  // namespace

// The doubled braces in each format string are literal braces, not fmt fields.
std::string Response::debug_text() const {
    return std::visit(
        Overloaded{
            [](const ReadCoils& r) {
                return fmt::format("ReadCoils {{ coils: {} }}", list_text(r.coils));
            },
            [](const ReadDiscreteInputs& r) {
                return fmt::format("ReadDiscreteInputs {{ coils: {} }}", list_text(r.coils));
            },
            [](const ReadHoldingRegisters& r) {
                return fmt::format("ReadHoldingRegisters {{ values: {} }}", list_text(r.values));
            },
            [](const ReadInputRegisters& r) {
                return fmt::format("ReadInputRegisters {{ values: {} }}", list_text(r.values));
            },
            [](const WriteSingleCoil& w) {
                return fmt::format("WriteSingleCoil {{ addr: {}, on: {} }}", w.addr, w.on);
            },
            [](const WriteSingleRegister& w) {
                return fmt::format("WriteSingleRegister {{ addr: {}, value: {} }}", w.addr,
                                   w.value);
            },
            [](const WriteMultipleCoils& w) {
                // A multiple-write answer carries only start and quantity, so only those are
                // shown.
                return fmt::format("WriteMultipleCoils {{ start: {}, qty: {} }}", w.start, w.qty);
            },
            [](const WriteMultipleRegisters& w) {
                return fmt::format("WriteMultipleRegisters {{ start: {}, qty: {} }}", w.start,
                                   w.qty);
            },
            [](const Exception& e) {
                // The function code prints in decimal. The exception code prints by name(), so an
                // unnamed code shows as "Other(n)".
                return fmt::format("Exception {{ function: {}, code: {} }}", e.function,
                                   e.code.name());
            },
        },
        *this);
}

}  // namespace quelmar::modbus
