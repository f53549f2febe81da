"""RTU masters made in the dialog poll pymodbus serial devices over socat pty pairs."""

import unittest

from harness import App, wait_for
from peers import RtuDevice

HOLDING = [101, 202, 303, 404, 505, 606, 707, 808, 909, 1010]


class RtuMasterToPymodbus(unittest.TestCase):
    def setUp(self):
        # Two lines, each with a device that answers as unit 1.
        self.devices = []
        for _ in range(2):
            device = RtuDevice(HOLDING, unit_id=1)
            self.addCleanup(device.close)
            self.devices.append(device)
        self.app = App("rtu-master")
        self.addCleanup(self.app.close)

    def create_rtu_master(self, name, path, unit):
        app = self.app
        app.open_dialog("RTU Master")
        app.type_into(app.field("Name"), name)
        # The dialog offers the ports that the system lists, and a pty is not among them: the pty's
        # path goes into the selector as one more port.
        port = app.field("Serial port")
        app.js(
            """
            const [select, path] = arguments;
            const option = document.createElement('option');
            option.value = option.textContent = path;
            select.appendChild(option);
            """,
            port,
            path,
        )
        app.type_into(port, path)
        app.type_into(app.field("Unit ID"), str(unit))
        app.create()
        app.wait_text(".conn-row.is-selected .conn-name", name)

    def test_values_arrive_and_a_wrong_unit_id_is_caught(self):
        app = self.app
        self.create_rtu_master("Line device", self.devices[0].path, 1)
        wait_for(
            "the device's registers",
            lambda: [r[3] for r in app.register_rows()] == [str(v) for v in HOLDING],
        )
        self.assertEqual(app.texts(".conn-row.is-selected .kind-badge"), ["M"])

        self.create_rtu_master("Wrong unit", self.devices[1].path, 2)
        app.wait_text(".banner-err .banner-code", "ERR")
        self.assertEqual(
            app.text(".banner-err .banner-text"),
            "invalid response: device echo mismatch on unit id: sent 2, device echoed 1",
        )
        # The first line goes on polling beside it.
        self.assertIn("RTU master, RTU master", app.text(".tree .sr-only"))
        app.select_row("Line device")
        wait_for(
            "the first master's registers again",
            lambda: [r[3] for r in app.register_rows()] == [str(v) for v in HOLDING],
        )


if __name__ == "__main__":
    unittest.main()
