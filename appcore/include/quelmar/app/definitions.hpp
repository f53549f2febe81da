#pragma once
// Everything the user defines: connections of three kinds, the polls of a master and the tables a
// simulated slave starts with. Plain values, copied whole wherever they go.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quelmar/engine/map_def.hpp"

namespace quelmar::app {

using engine::BitRange;
using engine::BitTable;
using engine::MapDef;
using engine::RegisterTable;
using engine::RegRange;

// Which read request a poll sends: function codes 01, 02, 03 and 04.
enum class PollFunction { ReadCoils, ReadDiscreteInputs, ReadHolding, ReadInput };

enum class Parity { None, Even, Odd };

struct PollDef {
    std::uint64_t id = 0;
    std::string name;
    PollFunction function = PollFunction::ReadCoils;
    std::uint16_t start = 0;
    std::uint16_t qty = 0;
    std::uint64_t interval_ms = 0;
    bool enabled = false;
    friend bool operator==(const PollDef&, const PollDef&) = default;
};

struct TcpMaster {
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::uint8_t unit_id = 0;
    std::uint64_t timeout_ms = 0;
    std::vector<PollDef> polls;
    friend bool operator==(const TcpMaster&, const TcpMaster&) = default;
};

struct RtuMaster {
    std::string name;
    std::string port;
    std::uint32_t baud = 0;
    std::uint8_t data_bits = 0;
    Parity parity = Parity::None;
    std::uint8_t stop_bits = 0;
    std::uint8_t unit_id = 0;
    std::uint64_t timeout_ms = 0;
    std::vector<PollDef> polls;
    friend bool operator==(const RtuMaster&, const RtuMaster&) = default;
};

struct TcpSlave {
    std::string name;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    // Absent: the device answers every unit id.
    std::optional<std::uint8_t> unit_id;
    MapDef map;
    friend bool operator==(const TcpSlave&, const TcpSlave&) = default;
};

using ConnectionDef = std::variant<TcpMaster, RtuMaster, TcpSlave>;

// The texts these values are known by in JSON and in the connection list.
std::string_view connection_kind(const ConnectionDef& def);
const std::string& connection_name(const ConnectionDef& def);
std::string_view poll_function_name(PollFunction function);
std::string_view parity_name(Parity parity);

}  // namespace quelmar::app
