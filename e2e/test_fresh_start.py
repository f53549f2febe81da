"""A fresh start: the live page with the demo pair polling itself."""

import unittest

from harness import App, wait_for

ILLEGAL_ADDRESS = (
    "ILLEGAL DATA ADDRESS \u2014 the requested address range does not exist on the device"
)


class FreshStart(unittest.TestCase):
    def setUp(self):
        self.app = App("fresh-start")
        self.addCleanup(self.app.close)

    def tab_names(self):
        return self.app.js(
            """
            return [...document.querySelectorAll('.poll-tab')].map((t) =>
              [...t.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
                .map((n) => n.textContent).join(''));
            """
        )

    def test_live_page_shows_the_demo_pair(self):
        app = self.app
        app.wait_text(".mode-pill", "LIVE")
        # The packed stylesheet and fonts reach the window and apply (served with their types).
        self.assertEqual(
            app.js(
                """
                return [getComputedStyle(document.querySelector('.toolbar')).display,
                        getComputedStyle(document.querySelector('.body')).display]
                """
            ),
            ["flex", "grid"],
        )
        wait_for(
            "the page's fonts",
            lambda: app.js(
                "return document.fonts.status === 'loaded'"
                " && [...document.fonts].some((f) => f.status === 'loaded')"
            ),
        )
        self.assertIn("mode-live", app.js("return document.querySelector('.mode-pill').className"))
        wait_for(
            "the live transport in the status bar",
            lambda: "transport: live" in app.texts(".statusbar .sb-item"),
        )
        app.wait_text(".conn-row.is-selected .conn-name", "Field master")
        app.wait_text(".tree-foot", "2 connections \u00b7 2 running")
        self.assertEqual(app.tree()[1][:2], ("Quelmar device", "127.0.0.1:0"))
        self.assertEqual(
            wait_for("the three polls", self.tab_names),
            ["Process values", "Status coils", "Diag block"],
        )

        wait_for(
            "the process values",
            lambda: [r[3] for r in app.register_rows()]
            == ["253", "1013", "4204", "488", "1", "0", "65530", "12"],
        )
        self.assertEqual(app.register_rows()[6][:3], ["6", "40007", "FFFA"])

        app.select_poll("Status coils")
        coils = wait_for("the status coils", lambda: len(app.register_rows()) == 16 and app.register_rows())
        self.assertEqual([r[2] for r in coils], ["ON", "OFF"] * 8)
        self.assertEqual([r[1] for r in coils[:2]], ["00001", "00002"])

        app.select_poll("Diag block")
        app.wait_text(".banner-exc .banner-code", "EXC 02")
        self.assertEqual(app.text(".banner-exc .banner-text"), ILLEGAL_ADDRESS)

        # Both ends of the demo pair log their frames; a TCP frame's header bytes are picked out.
        def frames():
            return app.js(
                """
                return [...document.querySelectorAll('.tline')].map((l) => ({
                  conn: l.querySelector('.tl-conn').textContent,
                  dir: l.querySelector('.tl-dir').textContent,
                  note: l.querySelector('.tl-note').textContent,
                  mbap: [...l.querySelectorAll('.hb-mbap')].map((b) => b.textContent),
                  unit: [...l.querySelectorAll('.hb-unit')].map((b) => b.textContent),
                  fc: [...l.querySelectorAll('.hb-fc')].map((b) => b.textContent),
                  bytes: [...l.querySelectorAll('.hb')].map((b) => b.textContent),
                  exc: l.querySelector('.tl-note').classList.contains('note-exc'),
                }));
                """
            )

        lines = wait_for(
            "traffic of both connections",
            lambda: {l["conn"] for l in frames()} >= {"Field master", "Quelmar device"} and frames(),
        )
        for line in lines:
            self.assertGreaterEqual(len(line["bytes"]), 8, line)
            self.assertEqual(line["mbap"], line["bytes"][:6], line)
            self.assertEqual(line["unit"], ["01"], line)
            self.assertEqual(line["fc"], [line["bytes"][7]], line)
        self.assertTrue(any(l["dir"] == "TX" and l["conn"] == "Field master" for l in lines))
        self.assertTrue(any(l["dir"] == "RX" and l["conn"] == "Quelmar device" for l in lines))
        exception = wait_for(
            "the slave's exception answer in the log",
            lambda: [l for l in frames() if l["conn"] == "Quelmar device" and l["fc"] == ["83"]],
        )[0]
        self.assertEqual(exception["note"], "exception: " + ILLEGAL_ADDRESS)
        self.assertTrue(exception["exc"])
        self.assertEqual(exception["bytes"][8:], ["02"])

        shot = app.screenshot("fresh-start")
        if shot:
            print(f"screenshot: {shot}")


if __name__ == "__main__":
    unittest.main()
