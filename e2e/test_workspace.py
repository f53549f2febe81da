"""Saving the workspace downloads its document; loading it brings every connection back, stopped."""

import json
import unittest

from harness import App, free_port, pretty, wait_for


class Workspace(unittest.TestCase):
    def setUp(self):
        self.app = App("workspace")
        self.addCleanup(self.app.close)

    def test_save_downloads_every_connection_and_load_restores_them_stopped(self):
        app = self.app
        wait_for("the demo pair", lambda: len(app.tree()) == 2)
        port = free_port()
        app.open_dialog("TCP Slave")
        app.type_into(app.field("Name"), "Line simulator")
        app.type_into(app.field("Bind port"), str(port))
        app.click("label.field-check input")
        app.type_into(app.field("Unit ID"), "7")
        app.create()
        app.wait_text(".tree-foot", "3 connections \u00b7 3 running")
        # An edit of the running slave is kept in its definition as one more range.
        cell = wait_for(
            "the simulator's cells",
            lambda: app.js("return document.querySelectorAll('.slave-section .cell-input')[3]"),
        )
        app.type_into(cell, "300")
        app.press_enter(cell)
        wait_for(
            "the edit in the simulator",
            lambda: "012C" in app.texts(".slave-section .hex"),
        )

        app.click(".toolbar-actions .btn", "Save workspace")
        wait_for("the status to read workspace saved", lambda: app.status() == "workspace saved")
        # The web view saves downloads in the home directory under the offered name.
        download = app.home / "workspace.qlws"

        def downloaded():
            try:
                text = download.read_text(encoding="utf-8")
                json.loads(text)
                return text
            except (OSError, ValueError):
                return None

        text = wait_for("the downloaded workspace.qlws", downloaded)
        self.assertEqual(text, app.invoke("save_workspace"))
        document = json.loads(text)
        self.assertEqual(text, pretty(document), "the two-blank pretty layout")
        self.assertFalse(text.endswith("\n"))

        before = app.invoke("list_connections")
        self.assertEqual(document["version"], 1)
        self.assertEqual(
            [(c["id"], c["def"]["kind"], c["def"]["name"]) for c in document["connections"]],
            [(c["id"], c["kind"], c["name"]) for c in before],
        )
        slave = document["connections"][2]["def"]
        self.assertEqual(
            {k: slave[k] for k in ("bind_host", "bind_port", "unit_id")},
            {"bind_host": "0.0.0.0", "bind_port": port, "unit_id": 7},
        )
        self.assertEqual(
            slave["map"]["holding"],
            [
                {"start": 0, "values": [10 * a for a in range(16)]},
                {"start": 3, "values": [300]},
            ],
        )
        self.assertEqual(
            [p["name"] for p in document["connections"][1]["def"]["polls"]],
            ["Process values", "Status coils", "Diag block"],
        )

        self.assertIsNone(app.invoke("load_workspace", {"json": text}))
        app.wait_text(".tree-foot", "3 connections \u00b7 0 running")
        self.assertEqual(
            app.invoke("list_connections"), [dict(c, running=False) for c in before]
        )
        self.assertEqual([running for _, _, running in app.tree()], [False, False, False])
        self.assertEqual(app.invoke("save_workspace"), text)


if __name__ == "__main__":
    unittest.main()
