#pragma once
// Records that exist only between the page and the backend: a write request, the table selectors
// of the slave-map commands and one row of the connection list.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quelmar/app/definitions.hpp"

namespace quelmar::app {

namespace write_op {
struct Coil {
    std::uint16_t addr = 0;
    bool on = false;
    friend bool operator==(const Coil&, const Coil&) = default;
};
struct Register {
    std::uint16_t addr = 0;
    std::uint16_t value = 0;
    friend bool operator==(const Register&, const Register&) = default;
};
struct Coils {
    std::uint16_t start = 0;
    std::vector<bool> values;
    friend bool operator==(const Coils&, const Coils&) = default;
};
struct Registers {
    std::uint16_t start = 0;
    std::vector<std::uint16_t> values;
    friend bool operator==(const Registers&, const Registers&) = default;
};
}  // namespace write_op

// Limits nothing itself: the request encoder refuses quantities and addresses it cannot send.
using WriteOp =
    std::variant<write_op::Coil, write_op::Register, write_op::Coils, write_op::Registers>;

struct ConnectionSummary {
    std::uint64_t id = 0;
    std::string name;
    std::string kind;
    bool running = false;
    std::string detail;
    friend bool operator==(const ConnectionSummary&, const ConnectionSummary&) = default;
};

}  // namespace quelmar::app
