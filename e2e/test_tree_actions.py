"""Stop, start and remove from the connection tree; the status bar and the tree's foot follow."""

import unittest

from harness import App, wait_for


class TreeActions(unittest.TestCase):
    def setUp(self):
        self.app = App("tree-actions")
        self.addCleanup(self.app.close)

    def bar(self):
        """The status bar's selection and detail items."""
        return self.app.texts(".statusbar > .sb-item")[:2]

    def wait_state(self, foot, bar):
        app = self.app
        app.wait_text(".tree-foot", foot)
        wait_for(f"the status bar to read {bar}", lambda: self.bar() == bar)

    def test_stop_start_remove(self):
        app = self.app
        app.wait_text(".conn-row.is-selected .conn-name", "Field master")
        master_detail = app.tree()[0][1]
        running = ["Field master \u2014 running", master_detail]
        self.wait_state("2 connections \u00b7 2 running", running)

        app.press("Field master", "Stop")
        self.wait_state(
            "2 connections \u00b7 1 running", ["Field master \u2014 stopped", master_detail]
        )
        self.assertEqual(app.row_button("Field master", "Start").get_property("textContent"), "\u25b6")
        self.assertEqual(
            app.js("return document.querySelector('.conn-row.is-selected .led').title"), "stopped"
        )

        app.press("Field master", "Start")
        self.wait_state("2 connections \u00b7 2 running", running)

        # A stopped slave accepts no new masters: the master, stopped, cannot start again.
        app.press("Quelmar device", "Stop")
        self.wait_state("2 connections \u00b7 1 running", running)
        app.press("Field master", "Stop")
        self.wait_state(
            "2 connections \u00b7 0 running", ["Field master \u2014 stopped", master_detail]
        )
        app.press("Field master", "Start")
        # Commands are served in the order asked, so this answer comes after the start's.
        self.assertEqual([c["running"] for c in app.invoke("list_connections")], [False, False])
        self.assertEqual(app.text(".tree-foot"), "2 connections \u00b7 0 running")

        # Removing the selection selects again: the remaining slave, then nothing.
        app.press("Field master", "Remove")
        self.wait_state("1 connection \u00b7 0 running", ["Quelmar device \u2014 stopped", "127.0.0.1:0"])
        self.assertEqual(app.texts(".conn-list .conn-empty"), ["none"])
        app.wait_text(".slave-view .subhead-conn", "Quelmar device")

        app.press("Quelmar device", "Remove")
        self.wait_state("0 connections \u00b7 0 running", ["no selection", "\u2014"])
        app.wait_text(".empty-state h2", "No connection selected")
        self.assertEqual(app.texts(".conn-list .conn-empty"), ["none", "none"])
        # The log keeps the lines of removed connections under their ids.
        self.assertEqual(set(app.texts(".tline .tl-conn")), {"#1", "#2"})


if __name__ == "__main__":
    unittest.main()
