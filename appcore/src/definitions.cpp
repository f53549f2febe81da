/*
 * Names come from the tables in `record_names`, indexed by the variant's alternative or the enum's
 * value, so each table's order must follow the declaration order.
 */
#include "quelmar/app/definitions.hpp"

#include "record_names.hpp"

namespace quelmar::app {

std::string_view connection_kind(const ConnectionDef& def) {
    return names::connection_kinds[def.index()];
}

const std::string& connection_name(const ConnectionDef& def) {
    // Every connection alternative has a `name` member, which this returns by reference.
    return std::visit([](const auto& d) -> const std::string& { return d.name; }, def);
}

std::string_view poll_function_name(PollFunction function) {
    return names::poll_functions[static_cast<std::size_t>(function)];
}

std::string_view parity_name(Parity parity) {
    return names::parities[static_cast<std::size_t>(parity)];
}

}  // namespace quelmar::app
