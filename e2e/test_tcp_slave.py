"""A TCP slave made in the dialog serves a pymodbus client; the device simulator and the client
see each other's changes."""

import unittest

from harness import App, free_port, wait_for
from peers import TcpClient


class TcpSlaveToPymodbus(unittest.TestCase):
    def setUp(self):
        self.app = App("tcp-slave")
        self.addCleanup(self.app.close)

    def holding_rows(self):
        """The rows of the simulator's "Holding registers" as (ADDR, REF, HEX, VALUE)."""
        return self.app.js(
            """
            const section = [...document.querySelectorAll('.slave-section')].find(
              (s) => s.querySelector('.slave-section-head').textContent.startsWith('Holding registers'));
            return section ? [...section.querySelectorAll('tbody tr')].map((tr) => [
              tr.cells[0].textContent, tr.cells[1].textContent, tr.cells[2].textContent,
              tr.querySelector('.cell-input').value]) : [];
            """
        )

    def cell(self, address):
        return self.app.js(
            "return document.querySelectorAll('.slave-section')[0].querySelectorAll('.cell-input')[arguments[0]]",
            address,
        )

    def test_client_and_simulator_meet(self):
        app = self.app
        port = free_port()
        app.create_tcp_slave("Bench slave", port)
        rows = wait_for("the seeded map", lambda: len(self.holding_rows()) == 16 and self.holding_rows())
        self.assertEqual(
            rows,
            [[str(a), str(40001 + a), f"{10 * a:04X}", str(10 * a)] for a in range(16)],
        )
        self.assertEqual(
            app.texts(".slave-count"), ["16 pts", "0 pts", "0 pts", "0 pts"]
        )

        client = TcpClient(port)
        self.addCleanup(client.close)
        self.assertEqual(client.read_holding(0, 16), [10 * a for a in range(16)])

        # An edit in the simulator is what the client reads next.
        cell = self.cell(3)
        app.type_into(cell, "300")
        app.press_enter(cell)
        wait_for("the edit in the simulator", lambda: self.holding_rows()[3][2] == "012C")
        self.assertEqual(client.read_holding(0, 5), [0, 10, 20, 300, 40])

        # A write of the client shows in the simulator at its next refresh.
        client.write_register(5, 0xBEEF)
        wait_for(
            "the client's write in the simulator",
            lambda: self.holding_rows()[5] == ["5", "40006", "BEEF", str(0xBEEF)],
        )
        self.assertEqual(client.read_holding(3, 3), [300, 40, 0xBEEF])


if __name__ == "__main__":
    unittest.main()
