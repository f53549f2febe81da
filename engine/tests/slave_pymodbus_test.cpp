/*
 * Runs an independent pymodbus master as a child process against a TCP slave that serves only unit
 * 1, and checks every line the script prints, in order, together with the slave's record of the
 * request it ignored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/running_slave.hpp"

namespace quelmar::engine {
namespace {

TEST(TcpSlaveWithPymodbus, AnIndependentMasterReadsAndWritesEveryTable) {
    Runtime rt;
    MapDef def;
    def.holding = {{0, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}}};
    def.input = {{0, {200, 201, 202, 203}}};
    def.coils = {{0, std::vector<bool>(16, false)}};
    def.discrete = {{0, {true, false, false, true, true, false, true, true}}};
    // The third argument makes the slave answer unit 1 only, which the script's "other unit" step
    // relies on.
    test::RunningSlave slave(rt, def, 1);

    test::ChildProcess master({"/usr/bin/python3",
                               QUELMAR_SOURCE_DIR "/engine/tests/peers/pymodbus_master.py",
                               std::to_string(slave.port())});
    // first_line returns nothing once the script closes stdout or stays silent for its timeout, so
    // the loop ends when the script does.
    std::vector<std::string> lines;
    while (auto line = master.first_line()) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "read holding: 100 101 102",
                         "read input: 201 202",
                         "read coils: 0 0 0 0 0",
                         "read discrete: 1 0 0 1 1 0 1 1",
                         "write coil: ok",
                         "write register: ok",
                         "write coils: ok",
                         "write registers: ok",
                         "read coils back: 0 0 1 0 0 0 0 0 1 0 1",
                         "read holding back: 100 101 102 103 48879 105 106 1 2 3",
                         "past the range: exception 2",
                         "too many: exception 3",
                         "coil nowhere: exception 2",
                         "registers nowhere: exception 2",
                         "other unit: no response",
                     }));
    // The slave sends nothing back for the unit-2 request; this record shows it was still received
    // and deliberately ignored.
    EXPECT_TRUE(slave.log().wait_for(
        "rx ignored: unit 2 (serving only unit 1): 00 0f 00 00 00 06 02 03 00 00 00 01"));
}

}  // namespace
}  // namespace quelmar::engine
