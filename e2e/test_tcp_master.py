"""A TCP master made in the dialog polls a pymodbus device and writes to it."""

import unittest

from harness import App, wait_for
from peers import TcpDevice

HOLDING = [0x4148, 0x0000, 0x1234, 0x5678, 0xFFFF, 0xFFFE, 0x8000, 7, 8, 9]
COILS = [True, False, True, False, False, False, False, False]


class TcpMasterToPymodbus(unittest.TestCase):
    def setUp(self):
        self.device = TcpDevice(HOLDING, COILS)
        self.addCleanup(self.device.close)
        self.app = App("tcp-master")
        self.addCleanup(self.app.close)

    def show(self, value_format, order):
        app = self.app
        selects = wait_for("the format selectors", lambda: app.js(
            "return [...document.querySelectorAll('.grid-controls select')]"
        ))
        app.type_into(selects[0], value_format)
        app.type_into(selects[1], order)

    def wait_rows(self, what, expected):
        """Waits until the (ADDR, HEX, VALUE) columns of the shown table are `expected`."""
        return wait_for(
            what,
            lambda: [(r[0], r[2], r[3]) for r in self.app.register_rows()] == expected,
        )

    def test_values_formats_and_writes(self):
        app, device = self.app, self.device
        app.create_tcp_master("Field device", device.port)
        wait_for(
            "the new master running",
            lambda: ("Field device", f"127.0.0.1:{device.port} unit 1", True) in app.tree(),
        )
        self.assertEqual(app.text(".subhead-range"), "10 points @ 40001 \u00b7 every 1000 ms")

        hexes = [f"{v:04X}" for v in HOLDING]
        self.wait_rows(
            "the device's registers as unsigned 16-bit",
            [(str(i), hexes[i], str(v)) for i, v in enumerate(HOLDING)],
        )
        # 16-bit formats ignore the word order.
        self.show("i16", "dcba")
        self.wait_rows(
            "signed 16-bit",
            [(str(i), hexes[i], str(v - 65536 if v >= 32768 else v)) for i, v in enumerate(HOLDING)],
        )
        self.show("hex16", "abcd")
        wait_for("hex 16-bit", lambda: app.register_rows()[0][3] == "0x4148")

        pairs = [(str(a), f"{hexes[a]} {hexes[a + 1]}") for a in range(0, 10, 2)]
        self.show("f32", "abcd")
        wait_for("float 32-bit", lambda: app.register_rows()[0][3] == "12.5")
        self.show("i32", "abcd")
        wait_for("signed 32-bit", lambda: app.register_rows()[2][3] == "-2")
        for order, value in [
            ("abcd", 305419896),
            ("cdab", 1450709556),
            ("badc", 873625686),
            ("dcba", 2018915346),
        ]:
            self.show("u32", order)
            rows = wait_for(
                f"unsigned 32-bit in {order}",
                lambda: (r := app.register_rows()) and r[1][3] == str(value) and r,
            )
            self.assertEqual([(r[0], r[2]) for r in rows], pairs)
        self.show("u64", "abcd")
        self.wait_rows(
            "unsigned 64-bit: two whole groups of four, the last two registers left out",
            [
                ("0", "4148 0000 1234 5678", str(0x4148000012345678)),
                ("4", "FFFF FFFE 8000 0007", str(0xFFFFFFFE80000007)),
            ],
        )

        # A register write reaches the device and comes back in the next poll.
        self.show("u16", "abcd")
        address = app.find("input[aria-label=address]")
        app.type_into(address, "7")
        app.type_into(app.find("input[aria-label=value]"), "-1")
        app.click(".write-bar .btn", "Send (FC06)")
        wait_for("the status to read write accepted", lambda: app.status() == "write accepted")
        wait_for("the register in the device", lambda: device.holding(7) == [65535])
        wait_for("the written register polled", lambda: app.register_rows()[7][3] == "65535")

        # An address beyond the register space is refused before anything is sent.
        app.type_into(address, "70000")
        app.click(".write-bar .btn", "Send (FC06)")
        wait_for("the refusal in the status bar", lambda: app.status().startswith("write failed: "))
        self.assertEqual(device.holding(0, 10), HOLDING[:7] + [65535] + HOLDING[8:])

        # Coils: a poll of them (the page cannot add polls) and its write bar.
        polls = app.invoke("get_polls", {"id": self.selected_id()})
        polls.append(
            dict(polls[0], id=2, name="Coils", function="read_coils", qty=8, interval_ms=500)
        )
        app.invoke("set_polls", {"id": self.selected_id(), "polls": polls})
        app.press("Field device", "Stop")
        wait_for("the master stopped", lambda: ("Field device", f"127.0.0.1:{device.port} unit 1", False) in app.tree())
        app.press("Field device", "Start")
        app.select_poll("Coils")
        wait_for(
            "the device's coils",
            lambda: [r[2] for r in app.register_rows()] == ["ON" if c else "OFF" for c in COILS],
        )
        self.assertEqual(app.find("input[aria-label=address]").get_property("value"), "70000")
        app.type_into(app.find("input[aria-label=address]"), "3")
        app.click(".write-bar .btn", "Set ON")
        wait_for("the status to read write accepted", lambda: app.status() == "write accepted")
        wait_for("coil 3 on in the device", lambda: device.coils(3) == [True])
        app.type_into(app.find("input[aria-label=address]"), "0")
        app.click(".write-bar .btn", "Set OFF")
        wait_for("coil 0 off in the device", lambda: device.coils(0) == [False])
        wait_for(
            "the written coils polled",
            lambda: [r[2] for r in app.register_rows()][:4] == ["OFF", "OFF", "ON", "ON"],
        )

    def selected_id(self):
        return next(
            c["id"] for c in self.app.invoke("list_connections") if c["name"] == "Field device"
        )


if __name__ == "__main__":
    unittest.main()
