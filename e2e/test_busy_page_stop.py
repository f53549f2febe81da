"""The page is busy while writes and a stop of a TCP master are pending. The master, waiting for the
page to take its events, cannot come to a write in time: the write fails and never reaches the
device, also once the master polls again. A stop ends the run while the page is still busy, and
once free the window shows the master stopped."""

import math
import time
import unittest

from harness import App, wait_for
from peers import RecordingTcpDevice

NAME = "Busy line"
TIMEOUT_MS = 1000
# What a stop or a write gives the transaction in progress: the timeout, at most 5 s.
BOUND_S = min(TIMEOUT_MS, 5000) / 1000
# A write answers within two bounds and a second; a stop, which waits for the write asked before
# it, within one bound and a second after that.
WRITE_LIMIT_S = 2 * BOUND_S + 1
STOP_LIMIT_S = BOUND_S + 1
# Long enough for the master's events to fill everything between it and the page, and for the
# master then to be seen waiting for at least FIRST_HELD_S.
FIRST_BUSY_S = 4
FIRST_HELD_S = 1
# How long the page stays busy after the commands asked have answered at the latest.
BUSY_PAST_ANSWERS_S = 1
# A master polling back to back is heard every few milliseconds: a silence this long means it waits.
SILENCE_S = 0.2
# Polls the master makes once the page is free: a write it still held would have gone before them.
POLLS_AFTER = 20
# How long the page's count of the run's events must stand still to count as all taken.
SETTLED_S = 1
# How long the device and the page are watched for anything of the ended run.
AFTERWARDS_S = 3
# Typed into the write bar: the write given up on, then one the master carries out.
GIVEN_UP = (7, 4242)
CARRIED_OUT = (8, 4343)
SEND = "Send (FC06)"

# Busies the page's own thread for `busyMs` from when it starts (after the driver's call has
# returned). At `actAtMs` into it, when given, clicks the write bar's Send and then, when `stopName`
# is given, the tree's Stop of that connection, as a user would have. The page's clock (Date.now(),
# the system clock) of the start, the clicks and the end is left in window.__e2eBusy.
BUSY = """
const [busyMs, actAtMs, stopName, send] = arguments;
window.__e2eBusy = {};
setTimeout(() => {
  const busy = window.__e2eBusy;
  busy.start = Date.now();
  if (actAtMs !== null) {
    while (Date.now() < busy.start + actAtMs) {}
    const button = [...document.querySelectorAll('.write-bar .btn')]
      .find((b) => b.textContent === send);
    const row = [...document.querySelectorAll('.conn-row')]
      .find((r) => r.querySelector('.conn-name').textContent === stopName);
    busy.acted = Date.now();
    button.click();
    if (row) row.querySelector('button[title="Stop"]').click();
  }
  while (Date.now() < busy.start + busyMs) {}
  busy.end = Date.now();
}, 0);
"""


class BusyPageStop(unittest.TestCase):
    def setUp(self):
        self.device = RecordingTcpDevice(holding=list(range(10)))
        self.addCleanup(self.device.close)
        self.app = App("busy-page-stop")
        self.addCleanup(self.app.close)
        self.app.record_events()

    def busy(self, busy_s, act_at_s=None, stop=False):
        """Keeps the page busy as BUSY does and answers its times, in seconds, once it is free."""
        act_at_ms = None if act_at_s is None else round(act_at_s * 1000)
        self.app.js(BUSY, round(busy_s * 1000), act_at_ms, NAME if stop else None, SEND)
        times = wait_for(
            "the page free again",
            lambda: self.app.js("return window.__e2eBusy.end ? window.__e2eBusy : null"),
        )
        return {k: v / 1000 for k, v in times.items()}

    def ask_while_waiting(self, filled_s, stop):
        """Sends the typed write (and stops the master) from the busy page once the master waits
        for it, the page staying busy until after the answers. Answers the busy page's times and
        the requests the device heard while it was busy, before the clicks."""
        # What lies between the master and the page may start partly full, never fuller than the
        # first time: half as long again and half a second more leaves room for a slower master.
        act_at_s = 1.5 * filled_s + 0.5
        answers_s = WRITE_LIMIT_S + (STOP_LIMIT_S if stop else 0)
        busy = self.busy(act_at_s + answers_s + BUSY_PAST_ANSWERS_S, act_at_s, stop)
        heard = self.requests_between(busy["start"], busy["acted"])
        self.assertTrue(
            heard and heard[-1].at < busy["acted"] - SILENCE_S,
            f"the master was not yet waiting for the page when the write was asked for"
            f" ({len(heard)} requests since the page became busy, {filled_s:.3f} s to fill"
            " the first time)",
        )
        return busy, heard

    def requests_between(self, start, end=math.inf):
        return [r for r in self.device.requests() if start <= r.at <= end]

    def run_events(self, conn):
        """How many of the run's poll outcomes and traffic lines the page has received."""
        return len(self.app.events("poll", conn)) + len(self.app.events("traffic", conn))

    def type_write(self, address, value):
        self.app.type_into(self.app.find("input[aria-label=address]"), str(address))
        self.app.type_into(self.app.find("input[aria-label=value]"), str(value))

    def test_writes_given_up_are_never_sent_and_the_stop_ends_the_run(self):
        app, device = self.app, self.device
        app.create_tcp_master(NAME, device.port, TIMEOUT_MS)
        detail = f"127.0.0.1:{device.port} unit 1"
        wait_for("the master running", lambda: (NAME, detail, True) in app.tree())
        # The page cannot edit polls: the master's poll goes back to back, so that traffic floods.
        conn = next(c["id"] for c in app.invoke("list_connections") if c["name"] == NAME)
        polls = app.invoke("get_polls", {"id": conn})
        app.invoke("set_polls", {"id": conn, "polls": [dict(polls[0], interval_ms=0)]})
        wait_for(
            "the device's registers",
            lambda: [r[3] for r in app.register_rows()] == [str(a) for a in range(10)],
        )
        self.type_write(*GIVEN_UP)

        # While the page is busy its events pile up until the master waits for room: the device
        # then hears nothing until the page is free again. How long the master took to fill them
        # tells when a write can be sure to find it waiting.
        first = self.busy(FIRST_BUSY_S)
        wait_for("the master polling again", lambda: self.requests_between(first["end"]))
        heard = self.requests_between(first["start"], first["end"])
        held_from = max((r.at for r in heard), default=first["start"])
        self.assertGreaterEqual(
            first["end"] - held_from,
            FIRST_HELD_S,
            f"the master went on polling while the page was busy: {len(heard)} requests,"
            f" the last {first['end'] - held_from:.3f} s before the page was free",
        )
        filled_s = held_from - first["start"]

        # A write alone: given up on while the master waits, it is not sent once the master goes
        # on, and a write asked for after that is carried out.
        alone, _ = self.ask_while_waiting(filled_s, stop=False)
        wait_for(
            f"{POLLS_AFTER} polls after the page was free",
            lambda: len(self.requests_between(alone["end"])) >= POLLS_AFTER,
        )
        self.assertEqual(device.writes(), [])
        wait_for(
            "the write's failure in the status bar",
            lambda: app.status() == "write failed: no response from master actor",
        )
        self.assertEqual(app.events("write_result", conn), [])
        self.type_write(*CARRIED_OUT)
        app.click(".write-bar .btn", SEND)
        wait_for("the status to read write accepted", lambda: app.status() == "write accepted")
        self.assertEqual([(w.function, w.address, w.value) for w in device.writes()], [
            (6, *CARRIED_OUT)
        ])
        self.type_write(*GIVEN_UP)

        # A write and a stop: the write is given up on, then the stop ends the run while the page
        # is still busy, closing the connection within its bound, counted from when it was asked
        # for behind the write.
        ended, heard = self.ask_while_waiting(filled_s, stop=True)
        _, closed = wait_for(
            "the device's connection closed",
            lambda: (c := device.connections()) and c[-1][1] is not None and c[-1],
        )
        self.assertEqual(len(device.connections()), 1)
        self.assertLessEqual(closed - ended["acted"], WRITE_LIMIT_S + STOP_LIMIT_S)

        # Free again, the window shows what the two answered.
        wait_for(
            "the write's failure in the status bar",
            lambda: app.status() == "write failed: no response from master actor",
        )
        wait_for("the master shown stopped", lambda: (NAME, detail, False) in app.tree())
        wait_for(
            "the status bar's selection",
            lambda: app.texts(".statusbar > .sb-item")[0] == f"{NAME} \u2014 stopped",
        )
        self.assertEqual(
            app.js("return document.querySelector('.conn-row.is-selected .led').title"), "stopped"
        )
        self.assertEqual(
            [c["running"] for c in app.invoke("list_connections") if c["id"] == conn], [False]
        )

        # Nothing of the run comes afterwards: the device hears nothing after the clicks, the write
        # least of all, and the run's events that were on their way to the page come to an end.
        samples = []

        def settled():
            """The count, once it has stood still for SETTLED_S."""
            samples.append((time.monotonic(), self.run_events(conn)))
            now, count = samples[-1]
            older = [i for i, (t, _) in enumerate(samples) if t <= now - SETTLED_S]
            return older and all(c == count for _, c in samples[older[-1] :]) and count

        taken = wait_for("the page to have taken the run's last events", settled)
        time.sleep(AFTERWARDS_S)
        self.assertEqual(self.requests_between(ended["start"]), heard)
        self.assertEqual(len(device.writes()), 1)
        self.assertEqual(device.holding(GIVEN_UP[0]), [GIVEN_UP[0]])
        self.assertEqual(len(app.events("write_result", conn)), 1)
        self.assertEqual(self.run_events(conn), taken)


if __name__ == "__main__":
    unittest.main()
