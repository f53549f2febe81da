"""A TCP master whose device drops the line: its polls and writes go on failing with the transport's
error, the user stops it from the tree within its timeout, and the window goes on answering."""

import json
import unittest

from harness import App, wait_for
from peers import DroppingTcpDevice

TIMEOUT_MS = 500
COILS = dict(
    id=1, name="Coils", function="read_coils", start=0, qty=8, interval_ms=300, enabled=True
)
# Stop waits for the transaction in progress, which the timeout bounds; the second left is for the
# page's refresh on a loaded machine.
STOP_LIMIT_MS = TIMEOUT_MS + 1000
# A write waits for the poll in progress, then makes its own transaction.
WRITE_LIMIT_MS = 2 * TIMEOUT_MS + 1000
# What the master's end of a dead socket answers: the device's close or reset as it comes in, then
# whatever each later transaction meets.
CLOSED = "connection closed by device"
RESET = "I/O error: Connection reset by peer (os error 104)"
BROKEN_PIPE = "I/O error: Broken pipe (os error 32)"
# Enough failures after the drop to show that they go on, one per poll.
FAILURES = 6


class DroppedDevice(unittest.TestCase):
    def setUp(self):
        self.app = App("dropped-device")
        self.addCleanup(self.app.close)
        self.app.record_events()

    def test_dropped_line_fails_polls_and_writes_and_the_master_stops(self):
        app = self.app
        # The second master is made after the first one's trouble: the window still makes and starts
        # connections.
        self.drop_and_stop("Half an answer", "close", 5, CLOSED)
        self.drop_and_stop("Reset line", "reset", 0, RESET)
        app.wait_text(".tree-foot", "4 connections \u00b7 2 running")

        app.select_row("Quelmar device")
        app.wait_text(".slave-view .subhead-conn", "Quelmar device")
        app.find(".slave-view .slave-grid")

    def drop_and_stop(self, name, how, partial, first_failure):
        app = self.app
        device = DroppingTcpDevice()
        self.addCleanup(device.close)
        app.create_tcp_master(name, device.port, TIMEOUT_MS)
        wait_for(
            "the device's registers",
            lambda: [r[3] for r in app.register_rows()] == [str(a) for a in range(10)],
        )

        # The page cannot edit polls: a quick poll of coils goes in while the master is stopped.
        conn = next(c["id"] for c in app.invoke("list_connections") if c["name"] == name)
        app.press(name, "Stop")
        row = (name, f"127.0.0.1:{device.port} unit 1", False)
        wait_for(f"{name} stopped", lambda: row in app.tree())
        app.invoke("set_polls", {"id": conn, "polls": [COILS]})
        app.press(name, "Start")
        app.select_poll("Coils")
        wait_for(
            "the device's coils", lambda: [r[2] for r in app.register_rows()] == ["ON", "OFF"] * 4
        )

        device.drop(how, partial)
        wait_for("the device to drop the line", device.dropped.is_set)

        def failures():
            """The poll outcomes since the last answered poll."""
            outcomes = [e["outcome"] for e in app.events("poll", conn)]
            answered = [i for i, o in enumerate(outcomes) if o["status"] != "error"]
            return outcomes[answered[-1] + 1 :]

        def enough_failures():
            found = failures()
            texts = [o.get("text") for o in found]
            assert len(found) >= FAILURES, f"{len(found)} failed polls: {texts}"
            return found

        found = wait_for(f"{FAILURES} failed polls", enough_failures, timeout=20)
        texts = [o["text"] for o in found]
        self.assertEqual(texts[0], first_failure)
        self.assertLessEqual(set(texts), {CLOSED, RESET, BROKEN_PIPE})
        # Once the reset is in, every request meets the dead socket at once.
        self.assertEqual(texts[-2:], [BROKEN_PIPE] * 2)
        app.wait_text(".banner-err .banner-code", "ERR")
        self.assertEqual(app.text(".banner-err .banner-text"), BROKEN_PIPE)

        # A write answers with the transport's error in the status bar.
        writes = len(app.events("write_result", conn))
        answered = app.click_until(
            app.find(".write-bar .btn", "Set ON"),
            "window.__e2eEvents.filter((e) => e.type === 'write_result'"
            f" && e.conn === {conn}).length > {writes}",
            10_000,
        )
        self.assertIsNotNone(answered, "the write did not answer within 10 s")
        self.assertLessEqual(answered, WRITE_LIMIT_MS)
        result = app.events("write_result", conn)[-1]
        self.assertEqual((result["ok"], result["text"]), (False, BROKEN_PIPE))
        wait_for(
            "the write's failure in the status bar",
            lambda: app.status() == f"write failed: {BROKEN_PIPE}",
        )

        # Stop from the tree: the row shows the master stopped within its timeout.
        stopped = app.click_until(
            app.row_button(name, "Stop"),
            "[...document.querySelectorAll('.conn-row')].some((r) =>"
            f" r.querySelector('.conn-name').textContent === {json.dumps(name)}"
            " && r.querySelector('.led-off'))",
            10_000,
        )
        self.assertIsNotNone(stopped, f"{name} still shown running 10 s after Stop")
        self.assertLessEqual(stopped, STOP_LIMIT_MS)
        self.assertIn(row, app.tree())
        wait_for(
            "the status bar's selection",
            lambda: app.texts(".statusbar > .sb-item")[0] == f"{name} \u2014 stopped",
        )


if __name__ == "__main__":
    unittest.main()
