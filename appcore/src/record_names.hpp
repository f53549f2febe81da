#pragma once
// The JSON texts of tags and enumeration values, in declared order: the index of a name is the
// index of its variant or enumerator, for writing and reading alike.

#include <array>
#include <string_view>

namespace quelmar::app::names {

inline constexpr std::array<std::string_view, 3> connection_kinds{"tcp_master", "rtu_master",
                                                                  "tcp_slave"};
inline constexpr std::array<std::string_view, 4> poll_functions{
    "read_coils", "read_discrete_inputs", "read_holding", "read_input"};
inline constexpr std::array<std::string_view, 3> parities{"none", "even", "odd"};
inline constexpr std::array<std::string_view, 4> write_ops{"coil", "register", "coils",
                                                           "registers"};
inline constexpr std::array<std::string_view, 2> register_tables{"holding", "input"};
inline constexpr std::array<std::string_view, 2> bit_tables{"coils", "discrete"};

}  // namespace quelmar::app::names
