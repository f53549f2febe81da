#pragma once
// Modbus TCP devices that misbehave as field devices do, each with the texts that a master's
// transactions may fail with once the device has turned bad. Shared by the transaction tests and
// the command tests, which meet the same devices at different depths.

#include <ostream>
#include <string>
#include <vector>

#include "support/scripted_tcp_device.hpp"

namespace quelmar::test {

struct Misbehaviour {
    const char* name;
    ScriptedTcpDevice::Script script;
    std::vector<std::string> failures;
    friend void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.name; }
};

inline std::vector<Misbehaviour> misbehaving_tcp_devices() {
    const std::vector<std::string> dropped = {"connection closed by device",
                                              "I/O error: Broken pipe (os error 32)",
                                              "I/O error: Connection reset by peer (os error 104)"};
    const std::string timed_out =
        "timeout \u2014 no response (check IP/port, firewall, and whether the device allows "
        "another connection)";
    return {
        {"ClosesBeforeAnswering", [](DeviceLink& link) { link.read_frame(); }, dropped},
        {"ClosesAfterOneAnswer",
         [](DeviceLink& link) {
             link.send(answer(link.read_frame()));
             link.read_frame();
         },
         dropped},
        {"ClosesInsideAnAnswer",
         [](DeviceLink& link) {
             const Bytes whole = answer(link.read_frame());
             link.send(std::span(whole).first(5));
         },
         dropped},
        {"Resets",
         [](DeviceLink& link) {
             link.read_frame();
             link.reset();
         },
         dropped},
        {"NeverAnswers",
         [](DeviceLink& link) {
             while (!link.read_frame().empty()) {
             }
         },
         {timed_out}},
        {"StopsReading", [](DeviceLink& link) { link.wait_for_hangup_unread(); }, {timed_out}},
        {"StreamsStaleFrames",
         [](DeviceLink& link) { link.stream(answer(link.read_frame(), 0, std::uint16_t{9999})); },
         {timed_out}},
        {"StreamsGarbage",
         [](DeviceLink& link) {
             link.read_frame();
             link.stream(Bytes(700, 0xAA));
         },
         {"framing error: MBAP protocol id 0xAAAA (expected 0x0000) \u2014 peer is not speaking "
          "Modbus TCP"}},
    };
}

}  // namespace quelmar::test
