/*
 * Builds a loopback demo pair: a simulated slave with fixed register and bit maps listening on
 * localhost, and a master aimed at whatever port that slave's listener was given.
 */
#include "core/demo_pair.hpp"

namespace quelmar::shell {

app::TcpSlave demo_slave_def() {
    app::TcpSlave slave;
    slave.name = "Quelmar device";
    slave.bind_host = "127.0.0.1";
    // Port 0 lets the system choose a free port, so the master has to be built afterwards from the
    // port actually bound.
    slave.bind_port = 0;
    slave.unit_id = std::nullopt;
    slave.map.holding = {{0, {253, 1013, 4204, 488, 1, 0, 65530, 12}}};
    slave.map.input = {{0, {4096, 100, 27315, 9981}}};
    std::vector<bool> coils;
    // Even addresses are on: coil 0 is true, coil 1 false, and so on up to coil 15, which is
    // false.
    for (int address = 0; address < 16; ++address) coils.push_back(address % 2 == 0);
    slave.map.coils = {{0, std::move(coils)}};
    slave.map.discrete = {{0, {true, true, false, true, false, false, true, false}}};
    return slave;
}

app::TcpMaster demo_master_def(std::uint16_t slave_port) {
    using app::PollFunction;
    app::TcpMaster master;
    master.name = "Field master";
    master.host = "127.0.0.1";
    master.port = slave_port;
    master.unit_id = 1;
    master.timeout_ms = 1000;
    master.polls = {
        {1, "Process values", PollFunction::ReadHolding, 0, 8, 700, true},
        {2, "Status coils", PollFunction::ReadCoils, 0, 16, 1500, true},
        {3, "Diag block", PollFunction::ReadHolding, 9000, 4, 2500, true},
    };
    return master;
}

}  // namespace quelmar::shell
