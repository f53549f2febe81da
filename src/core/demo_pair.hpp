#pragma once
#include <cstdint>

#include "quelmar/app/definitions.hpp"

namespace quelmar::shell {

// The simulated device every start begins with: it answers every unit id on a port of the
// system's choosing.
app::TcpSlave demo_slave_def();

// The master that polls the demo slave on the port its listener got.
app::TcpMaster demo_master_def(std::uint16_t slave_port);

}  // namespace quelmar::shell
