/*
 * Tests that workspace_text lays out a Workspace as JSON with two-space indentation, each member
 * and each array element on its own line, empty arrays as [] and no trailing newline. Connections
 * appear in the order given, each as an id plus a def whose kind names the variant.
 */
#include <gtest/gtest.h>

#include "quelmar/app/workspace.hpp"

namespace quelmar::app {
namespace {

TEST(WorkspaceText, EmptyDocumentIsExactlyThirtyNineCharacters) {
    const auto text = workspace_text(Workspace{});
    EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"connections\": []\n}");
    // The 39 characters are "{\n" (2), the version line with its newline (16), the connections
    // line with its newline (20) and the closing brace (1), so no newline follows the brace.
    EXPECT_EQ(text.size(), 39u);
}

TEST(WorkspaceText, SlaveWithOneHoldingRangeIsLaidOutMemberPerLine) {
    // An absent unit_id (std::nullopt) is written as null. Holding, input, coils and discrete are
    // always written, even when empty.
    TcpSlave slave{"Quelmar device", "0.0.0.0", 502, std::nullopt, {}};
    slave.map.holding = {{0, {10, 20}}};
    const Workspace ws{1, {{3, slave}}};
    EXPECT_EQ(workspace_text(ws), R"({
  "version": 1,
  "connections": [
    {
      "id": 3,
      "def": {
        "kind": "tcp_slave",
        "name": "Quelmar device",
        "bind_host": "0.0.0.0",
        "bind_port": 502,
        "unit_id": null,
        "map": {
          "holding": [
            {
              "start": 0,
              "values": [
                10,
                20
              ]
            }
          ],
          "input": [],
          "coils": [],
          "discrete": []
        }
      }
    }
  ]
})");
}

TEST(WorkspaceText, MasterPollsAndBitsEachOnTheirOwnLines) {
    // Fields are written in declaration order. PollFunction::ReadInput is written as "read_input".
    TcpMaster master{"M", "127.0.0.1", 502,
                     1,   1000,        {{4, "P", PollFunction::ReadInput, 1, 2, 3, true}}};
    TcpSlave slave{"S", "::", 0, 9, {}};
    // Bit ranges are written as true/false literals, not as 1/0.
    slave.map.coils = {{0, {true, false}}};
    const Workspace ws{1, {{1, master}, {2, slave}}};
    EXPECT_EQ(workspace_text(ws), R"({
  "version": 1,
  "connections": [
    {
      "id": 1,
      "def": {
        "kind": "tcp_master",
        "name": "M",
        "host": "127.0.0.1",
        "port": 502,
        "unit_id": 1,
        "timeout_ms": 1000,
        "polls": [
          {
            "id": 4,
            "name": "P",
            "function": "read_input",
            "start": 1,
            "qty": 2,
            "interval_ms": 3,
            "enabled": true
          }
        ]
      }
    },
    {
      "id": 2,
      "def": {
        "kind": "tcp_slave",
        "name": "S",
        "bind_host": "::",
        "bind_port": 0,
        "unit_id": 9,
        "map": {
          "holding": [],
          "input": [],
          "coils": [
            {
              "start": 0,
              "values": [
                true,
                false
              ]
            }
          ],
          "discrete": []
        }
      }
    }
  ]
})");
}

}  // namespace
}  // namespace quelmar::app
