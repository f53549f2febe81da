"""The window at its minimum size with long texts: nothing leaves the window, nothing overlaps, long
texts are cut with an ellipsis and show in full on hover; and the page shows the first frames of
the demo pair, made before it listened."""

import ctypes
import ctypes.util
import os
import subprocess
import unittest

from harness import ROOT, App, wait_for

PROBE = (ROOT / "ui" / "e2e" / "layoutProbe.js").read_text()
LONG_NAME = ("Boiler house north wing " * 9)[:200]
LONG_ERROR = ("connection refused by 10.0.0.9:502 " + "after retrying the gateway " * 11)[:286]
# The demo master's very first request: transaction 1, unit 1, read 8 holding registers from 0.
FIRST_REQUEST = "00 01 00 00 00 06 01 03 00 00 00 08"


def resize(title, width, height):
    """Resizes the X window titled `title` as a window manager would."""
    display = os.environ["DISPLAY"]
    info = subprocess.run(["xwininfo", "-name", title, "-display", display],
                          capture_output=True, text=True, check=True, timeout=30).stdout
    window = int(next(l for l in info.splitlines() if "Window id:" in l).split()[3], 16)
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    connection = x11.XOpenDisplay(display.encode())
    x11.XResizeWindow(ctypes.c_void_p(connection), ctypes.c_ulong(window), width, height)
    x11.XCloseDisplay(ctypes.c_void_p(connection))


class Layout(unittest.TestCase):
    def setUp(self):
        self.app = App("layout")
        self.addCleanup(self.app.close)

    def probe(self):
        return self.app.js("return (\n" + PROBE.rstrip().rstrip(";") + "\n);")

    def assert_within_window(self, probe, width, height):
        self.assertEqual(probe["page"], {"scrollWidth": width, "scrollHeight": height, "clientWidth": width,
                                         "clientHeight": height, "width": width, "height": height})
        self.assertEqual(probe["unseen"], [])

    def assert_cut(self, cuts, text, max_width):
        self.assertTrue(cuts)
        for cut in cuts:
            self.assertEqual(cut["text"], text)
            self.assertEqual(cut["title"], text)
            self.assertTrue(cut["clipped"], cut)
            self.assertLessEqual(cut["width"], max_width)

    def test_the_first_frames_reach_the_page(self):
        # The demo master's first request is made while the window is still loading, before the
        # page listens; it reaches the log all the same, with the slave's receipt of it.
        app = self.app

        def first_exchange():
            return app.js("""
                return [...document.querySelectorAll('.tline')].map((line) => [
                  line.querySelector('.tl-conn').textContent, line.querySelector('.tl-dir').textContent,
                  [...line.querySelectorAll('.hb')].map((b) => b.textContent).join(' ')])
                  .filter((line) => line[2] === arguments[0]);
            """, FIRST_REQUEST)

        lines = wait_for("the first request in the log", lambda: len(first_exchange()) >= 2 and first_exchange())
        self.assertCountEqual(lines, [["Field master", "TX", FIRST_REQUEST],
                                      ["Quelmar device", "RX", FIRST_REQUEST]])

    def test_long_texts_at_the_minimum_size(self):
        app = self.app
        width, height = 1000, 640
        resize("Quelmar", width, height)
        wait_for("the page at 1000 x 640",
                 lambda: app.js("return [innerWidth, innerHeight]") == [width, height])

        port = int(app.invoke("list_connections")[1]["detail"].split()[0].split(":")[1])
        master = app.invoke("add_connection", {"def": {
            "kind": "tcp_master", "name": LONG_NAME, "host": "127.0.0.1", "port": port, "unit_id": 1,
            "timeout_ms": 1000, "polls": [{"id": 1, "name": "Block 1", "function": "read_holding",
                                           "start": 0, "qty": 8, "interval_ms": 500, "enabled": True}]}})
        app.invoke("start_connection", {"id": master})
        app.select_row(LONG_NAME)
        wait_for("a value of the long-named master", lambda: app.register_rows())
        wait_for("a traffic line of the long-named master",
                 lambda: LONG_NAME in app.texts(".tline .tl-conn"))
        # A status text of 300 characters, as a device's long refusal would make it.
        app.js("""
            window.__QUELMAR_IPC__.runCallback(1, {event: 'ui-event', id: 1,
              payload: {type: 'write_result', conn: arguments[0], ok: false, text: arguments[1]}});
        """, master, LONG_ERROR)
        status = "write failed: " + LONG_ERROR
        app.wait_text(".sb-status", status)
        app.screenshot("layout-long-texts-poll-view-1000x640")

        probe = self.probe()
        self.assert_within_window(probe, width, height)
        self.assert_cut(probe["cut"]["status"], status, width)
        self.assert_cut(probe["cut"]["statusConn"], LONG_NAME + " \u2014 running", width / 2)
        self.assert_cut(probe["cut"]["subhead"], LONG_NAME, width)
        self.assert_cut([c for c in probe["cut"]["treeName"] if c["text"] == LONG_NAME], LONG_NAME, 266)
        conns = [c for c in probe["cut"]["trafficConn"] if c["text"] == LONG_NAME]
        self.assert_cut(conns[:1], LONG_NAME, 200)
        self.assertGreaterEqual(conns[0]["width"], 92)

        app.select_row("Quelmar device")
        wait_for("the simulator's sections", lambda: app.texts(".slave-section-head"))
        app.screenshot("layout-long-texts-simulator-1000x640")
        self.assert_within_window(self.probe(), width, height)


if __name__ == "__main__":
    unittest.main()
