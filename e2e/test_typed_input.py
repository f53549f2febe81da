"""Fields send only what the user typed: a write bar refuses a text that is no register value or
address and the device is left as it was; the dialog sends the numbers as typed; a simulator cell
that is left without a change sends nothing."""

import json
import unittest

from harness import App, free_port, wait_for
from peers import TcpClient, TcpDevice

HOLDING = [100 + a for a in range(12)]


class TypedInput(unittest.TestCase):
    def setUp(self):
        self.app = App("typed-input")
        self.addCleanup(self.app.close)

    def new_master(self, device):
        app = self.app
        app.open_dialog("TCP Master")
        app.type_into(app.field("Name"), "Field device")
        app.type_into(app.field("Port"), str(device.port))

    def test_write_bar_sends_only_register_values_typed(self):
        app = self.app
        device = TcpDevice(HOLDING)
        self.addCleanup(device.close)
        self.new_master(device)
        app.create()
        wait_for(
            "the device's registers",
            lambda: [r[3] for r in app.register_rows()] == [str(v) for v in HOLDING[:10]],
        )
        address = app.find("input[aria-label=address]")
        value = app.find("input[aria-label=value]")

        def send(addr, val):
            app.type_into(address, addr)
            app.type_into(value, val)
            app.click(".write-bar .btn", "Send (FC06)")

        # Each of these once wrote to the device: 0, 4464, 12, 65535, or at address 0 or 1.
        for addr, val, status in [
            ("3", "abc", 'write failed: value "abc" is not a number'),
            ("3", "", "write failed: value is empty"),
            ("3", "Infinity", 'write failed: value "Infinity" is infinite'),
            ("3", "70000", 'write failed: value "70000" is out of range -32768 to 65535'),
            ("3", "12.9", 'write failed: value "12.9" is not a whole number'),
            ("3", "-1.5", 'write failed: value "-1.5" is not a whole number'),
            ("abc", "5", 'write failed: address "abc" is not a number'),
            (" ", "5", "write failed: address is empty"),
        ]:
            send(addr, val)
            wait_for(f"the refusal of {addr!r} = {val!r}", lambda: app.status() == status)

        # An address out of the register space goes out as typed and the backend refuses it.
        send("4294967297", "5")
        wait_for(
            "the backend's refusal of address 4294967297",
            lambda: app.status().startswith("write failed: ") and "4294967297" in app.status(),
        )
        self.assertEqual(device.holding(0, 12), HOLDING)

        send("3", "-1")
        wait_for("the status to read write accepted", lambda: app.status() == "write accepted")
        send("1e1", "0x2A")
        wait_for("the second write in the device", lambda: device.holding(10) == [42])
        self.assertEqual(device.holding(0, 12), HOLDING[:3] + [65535] + HOLDING[4:10] + [42, HOLDING[11]])
        wait_for("the written register polled", lambda: app.register_rows()[3][3] == "65535")

    def test_dialog_sends_the_numbers_typed(self):
        app = self.app
        device = TcpDevice(HOLDING)
        self.addCleanup(device.close)
        wait_for("the demo pair", lambda: len(app.tree()) == 2)
        before = app.invoke("list_connections")
        # Out of range the backend refuses the definition, not a number the page sends nothing;
        # either way the dialog stays open as typed. The commands are answered in order, so the
        # last click's connection is the first one that can appear. A port of 4294967298 once went
        # out as 2 and 12abc as 0.
        self.new_master(device)
        for caption, text in [
            ("Unit ID", "256"),
            ("Unit ID", "-1"),
            ("Unit ID", "7.9"),
            ("Unit ID", "abc"),
            ("Port", "4294967298"),
            ("Port", "-1"),
            ("Port", "12abc"),
            ("Timeout (ms)", "7.5"),
            ("Timeout (ms)", "Infinity"),
        ]:
            typed = app.field(caption).get_property("value")
            app.type_into(app.field(caption), text)
            app.click(".modal-foot .btn-primary", "Create & start")
            self.assertEqual(app.field(caption).get_property("value"), text)
            app.type_into(app.field(caption), typed)
        app.type_into(app.field("Unit ID"), "0x11")
        # Beyond 32 bits, where it once went out as 1 ms.
        app.type_into(app.field("Timeout (ms)"), "4294967297")
        app.create()
        after = app.invoke("list_connections")
        self.assertEqual(after[: len(before)], before)
        self.assertEqual(
            [(c["name"], c["detail"]) for c in after[len(before):]],
            [("Field device", f"127.0.0.1:{device.port} unit 17")],
        )
        made = next(
            c["def"]
            for c in json.loads(app.invoke("save_workspace"))["connections"]
            if c["def"]["name"] == "Field device"
        )
        self.assertEqual(made["timeout_ms"], 4294967297)

    def holding_cells(self):
        return self.app.js(
            "return [...document.querySelectorAll('.slave-section:first-child .cell-input')]"
        )

    def test_simulator_cell_left_unchanged_sends_nothing(self):
        app = self.app
        port = free_port()
        app.create_tcp_slave("Bench slave", port)
        cells = wait_for("the seeded map", lambda: len(self.holding_cells()) == 16 and self.holding_cells())
        client = TcpClient(port)
        self.addCleanup(client.close)

        # A master writes while the cursor rests in the cell; leaving it keeps the master's value.
        app.js("arguments[0].focus()", cells[5])
        client.write_register(5, 0xBEEF)
        app.js("arguments[0].blur()", cells[5])
        wait_for("the master's value in the cell", lambda: cells[5].get_property("value") == str(0xBEEF))
        self.assertEqual(client.read_holding(5, 1), [0xBEEF])

        # Clicking through cells adds nothing to the slave's saved map.
        for cell in cells[:6]:
            app.js("arguments[0].focus()", cell)
        app.js("arguments[0].blur()", cells[5])
        # An edit after them is the one new range, and the map read after it shows no other.
        app.type_into(cells[7], "7")
        app.press_enter(cells[7])
        wait_for("the edit in the simulator", lambda: "0007" in app.texts(".slave-section .hex"))
        slave = next(
            c["def"]
            for c in json.loads(app.invoke("save_workspace"))["connections"]
            if c["def"]["name"] == "Bench slave"
        )
        self.assertEqual(slave["map"]["holding"][1:], [{"start": 7, "values": [7]}])
        self.assertEqual(client.read_holding(0, 8), [0, 10, 20, 30, 40, 0xBEEF, 60, 7])


if __name__ == "__main__":
    unittest.main()
