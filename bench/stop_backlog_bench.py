"""What a TCP master stopped while its device floods the line and the page is behind leaves for the
application: its memory and the page's catch-up, for two executables side by side, in runs of the
real executable under Xvfb (software rendering).

usage: /usr/bin/python3 bench/stop_backlog_bench.py [BEFORE [AFTER]] [--before PATH] [--after PATH]
                                                    [--runs R] [--busy-seconds B] [--stop-at S]

Each run starts the executable with its window and a device of plain sockets on loopback, and adds
through the commands a TCP master (timeout 1000 ms) polling the device's holding register 0 every
20 ms. Then the page's own thread is kept busy for B seconds (default 8), and the device answers the
master's next request by streaming, back to back, answers under a transaction id no request
carries, which the master reports one traffic line each until the request's timeout ends the
transaction. S seconds into the busy page (default 0.2), while that transaction reads the flood
and the events between the master and the page have filled up, the busy script itself asks for the
master's stop. (A master that waits for room for its poll's outcome when the stop comes ends at
once; only a stop during a transaction leaves a stopping run that reads on.) The run measures, with
the application's memory (PSS) read every 100 ms:
- the growth of the quelmar process's PSS, and of its whole process tree's (WebKit's processes
  too), from just before the stop to its peak until the page has caught up;
- the "ui-event"s of the master the page received after it became free;
- the seconds from the page's return until the last of them (the page counts as caught up once its
  count has stood still for a second).
With two executables the runs take turns (before, after, after, before, ...) so that the machine's
changing load meets both alike; R (default 3) runs each. It prints every run, the medians and
their ratios (after / before).
"""

import argparse
import os
import statistics
import sys
import time

from selenium.common.exceptions import WebDriverException

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "src", "tests", "app"))
sys.path.insert(0, os.path.join(ROOT, "e2e"))
from app_test import Xvfb, wait_for  # noqa: E402
from driven_app import Sampler, app_pid, close_and_end, driver, pss_kib, tree  # noqa: E402
from peers import StreamingTcpDevice  # noqa: E402

TIMEOUT_MS = 1000
SCRIPT_TIMEOUT_S = 60
# The master's poll interval: its next request, which the device answers with the flood, comes soon
# after the page has become busy.
INTERVAL_MS = 20
# How far ahead the page's busy time is set: well beyond the driver's round trip.
SCHEDULE_AHEAD_S = 1.5
SAMPLE_S = 0.1
# How long the page's count of the master's events must stand still to count as caught up.
SETTLED_S = 1
# Bounds of the waits: a stuck application or device ends the run with a message, never a hang.
START_LIMIT_S = 30
FREE_AFTER_BUSY_LIMIT_S = 30
# The stop cuts the transaction in progress after the master's timeout at the latest.
CLOSED_AFTER_STOP_LIMIT_S = TIMEOUT_MS / 1000 + 10
CATCH_UP_LIMIT_S = 300
TARGET_GROWTH_MIB = 64

# Adds the TCP master of the device at `port`, starts it, and counts every "ui-event" of it that
# reaches the page, with the page's clock (Date.now(), the system clock) of the last one, through
# a listener of its own beside the page's. Answers the master's id.
ADD_MASTER = """
const [port, timeoutMs, intervalMs, done] = arguments;
const ipc = window.__QUELMAR_IPC__;
(async () => {
  const id = await ipc.invoke('add_connection', {def: {kind: 'tcp_master', name: 'streaming device',
    host: '127.0.0.1', port, unit_id: 1, timeout_ms: timeoutMs,
    polls: [{id: 1, name: 'register 0', function: 'read_holding', start: 0, qty: 1, interval_ms: intervalMs,
             enabled: true}]}});
  window.__benchRun = {conn: id, events: 0, last: null};
  const handler = ipc.transformCallback((record) => {
    const run = window.__benchRun;
    if (record.payload.conn !== run.conn) return;
    run.events++;
    run.last = Date.now();
  });
  await ipc.invoke('event:listen', {event: 'ui-event', target: 'any', handler});
  await ipc.invoke('start_connection', {id});
  done({id});
})().catch((e) => done({error: String(e)}));
"""

# Keeps the page's thread busy for `busyMs` from `startAt` (the page's clock, Date.now(), which is
# the system clock); `stopAtMs` into that it asks for the master's stop, whose message leaves at once
# while its answer waits for the page. The page's clock of the start, the stop and the end, and the
# count of events at the end, are left in window.__benchRun.busy.
BUSY_AND_STOP = """
const [startAt, busyMs, stopAtMs] = arguments;
const run = window.__benchRun;
run.busy = {};
setTimeout(() => {
  const busy = run.busy;
  busy.start = Date.now();
  while (Date.now() < startAt + stopAtMs) {}
  busy.stopAsked = Date.now();
  window.__QUELMAR_IPC__.invoke('stop_connection', {id: run.conn})
    .catch((e) => { busy.stopError = String(e); });
  while (Date.now() < startAt + busyMs) {}
  busy.end = Date.now();
  busy.eventsAtEnd = run.events;
}, Math.max(0, startAt - Date.now()));
"""


class MemorySampler(Sampler):
    """PSS in KiB of the application's process and of its whole tree, and the frames the device has
    streamed, with the system clock, every SAMPLE_S from start() until stop()."""

    def __init__(self, pid, device):
        pids = tree(pid)

        def read():
            own = pss_kib(pid)
            return own, own + sum(pss_kib(p) for p in pids[1:]), device.frames_streamed()

        super().__init__(read, SAMPLE_S)

    def growth_mib(self, start, end):
        """How far the process's and the tree's PSS rose, in MiB, from the last sample before
        `start` to their highest from then until `end` (the system clock)."""
        return tuple((max(s[i] for s in self._during(start, end)) - self._before(start)[i]) / 1024
                     for i in (1, 2))

    def frames_between(self, start, end):
        """The frames the device streamed from the last sample before `start` to the last before
        `end`."""
        return self._before(end)[3] - self._before(start)[3]

    def _before(self, moment):
        before = [s for s in self.samples if s[0] <= moment]
        if not before:
            raise RuntimeError("the samples start after the stop")
        return before[-1]

    def _during(self, start, end):
        during = [s for s in self.samples if start <= s[0] <= end]
        if not during:
            raise RuntimeError("no sample between the stop and the page's catching up")
        return during


def settled_count(d):
    """The page's record of the master's events, once their count has stood still for SETTLED_S."""
    samples = []

    def still():
        samples.append((time.monotonic(), d.execute_script("return window.__benchRun")))
        now, run = samples[-1]
        older = [i for i, (t, _) in enumerate(samples) if t <= now - SETTLED_S]
        return older and all(r["events"] == run["events"] for _, r in samples[older[-1]:]) and run

    return wait_for(still, CATCH_UP_LIMIT_S, "the page to catch up with the master's events")


def measure(executable, busy_s, stop_at_s):
    device = StreamingTcpDevice()
    try:
        return measure_with(device, executable, busy_s, stop_at_s)
    finally:
        device.close()


def measure_with(device, executable, busy_s, stop_at_s):
    d = driver(executable, SCRIPT_TIMEOUT_S)
    pid, _ = app_pid(executable)
    pids = tree(pid)
    sampler = MemorySampler(pid, device)
    try:
        added = d.execute_async_script(ADD_MASTER, device.port, TIMEOUT_MS, INTERVAL_MS)
        if "error" in added:
            raise RuntimeError(f"adding the master failed: {added['error']}")
        wait_for(lambda: device.answered >= 3, START_LIMIT_S, "the master's polls answered")

        sampler.start()
        # The page and the device go by the clock, so that the driver's round trip, slow on a
        # loaded machine, does not come between the page's becoming busy and the flood.
        start_at = time.time() + SCHEDULE_AHEAD_S
        d.execute_script(BUSY_AND_STOP, round(start_at * 1000), round(busy_s * 1000), round(stop_at_s * 1000))
        time.sleep(max(0, start_at - time.time()))
        device.stream()
        # The driver's call waits for the page's thread, so it answers once the page is free.
        busy = wait_for(lambda: d.execute_script("const b = window.__benchRun.busy; return b.end && b"),
                        busy_s + FREE_AFTER_BUSY_LIMIT_S, "the page free again")
        stop_at, free_at = busy["stopAsked"] / 1000, busy["end"] / 1000
        if device.streaming_since is None:
            raise RuntimeError("the master sent the device no request while the page was busy")
        into = stop_at - device.streaming_since
        if not 0 <= into < TIMEOUT_MS / 1000:
            raise RuntimeError(f"the stop came {into:.3f} s into the flooded transaction, outside its "
                               f"{TIMEOUT_MS} ms: the machine is too slow for this bench's timing")
        if not device.closed.wait(max(0, stop_at + CLOSED_AFTER_STOP_LIMIT_S - time.time())):
            raise RuntimeError(f"the device's line was still open {CLOSED_AFTER_STOP_LIMIT_S:g} s "
                               "after the stop")
        run = settled_count(d)
        caught_up_at = time.time()
        if "stopError" in run["busy"]:
            raise RuntimeError(f"the stop failed: {run['busy']['stopError']}")
    finally:
        sampler.stopped.set()
        close_and_end(d, pids)
    sampler.stop()
    own, whole = sampler.growth_mib(stop_at, caught_up_at)
    events = run["events"] - busy["eventsAtEnd"]
    closed = device.closed_at - stop_at
    return {"own": own, "tree": whole, "events": events,
            "catch_up": max(0.0, run["last"] / 1000 - free_at) if events else 0.0,
            "into": into, "closed": closed,
            "rate": sampler.frames_between(stop_at, device.closed_at) / closed}


FIGURES = (("own", "quelmar PSS growth", "MiB", "{:.1f}"),
           ("tree", "process tree PSS growth", "MiB", "{:.1f}"),
           ("events", "ui-events after the page's return", "", "{:,.0f}"),
           ("catch_up", "page's catch-up", "s", "{:.2f}"))


def print_runs(label, runs):
    print(f"{label}:")
    print(f"  {'run':<6} {'quelmar MiB':>12} {'tree MiB':>10} {'ui-events':>12} {'catch-up s':>11}   "
          f"{'stop at s':>9} {'line closed s':>13} {'device frames/s':>16}")
    for number, r in enumerate(runs, 1):
        print(f"  {number:<6} {r['own']:>12.1f} {r['tree']:>10.1f} {r['events']:>12,} "
              f"{r['catch_up']:>11.2f}   {r['into']:>9.3f} {r['closed']:>13.2f} {r['rate']:>16,.0f}")
    print("  (stop at: into the flooded transaction; line closed: after the stop; device frames/s: "
          "between the stop and the line's close)")


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def print_medians(labels, results):
    print("medians" + (" (after / before)" if len(labels) == 2 else ""))
    header = "".join(f"{label:>14}" for label in labels) + (f"{'ratio':>9}" if len(labels) == 2 else "")
    print(f"  {'':<36}{header}")
    for key, what, unit, form in FIGURES:
        values = [median(results[label], key) for label in labels]
        row = "".join(f"{form.format(v):>14}" for v in values)
        if len(values) == 2:
            row += f"{values[1] / values[0]:>8.3g}x" if values[0] else f"{'-':>9}"
        print(f"  {what + (f' ({unit})' if unit else ''):<36}{row}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("executables", nargs="*", help="before, then after (either alone measures that one)")
    parser.add_argument("--before")
    parser.add_argument("--after")
    parser.add_argument("--runs", type=int, default=3, help="runs of each executable")
    parser.add_argument("--busy-seconds", type=float, default=8, help="how long the page is kept busy")
    parser.add_argument("--stop-at", type=float, default=0.2,
                        help="seconds into the busy page when the stop is asked")
    args = parser.parse_args()
    named = dict(zip(("before", "after"), args.executables))
    named.update({k: v for k, v in (("before", args.before), ("after", args.after)) if v})
    if not named or len(args.executables) > 2 or (args.executables and (args.before or args.after)):
        parser.error("give one or two executables, either both by position or by --before and --after")
    if not 0 <= args.stop_at < args.busy_seconds:
        parser.error("--stop-at must fall within --busy-seconds")
    executables = {label: os.path.realpath(path) for label, path in named.items()}
    labels = list(executables)

    results = {label: [] for label in labels}
    load_before = os.getloadavg()[0]
    with Xvfb() as x:
        os.environ["DISPLAY"] = x.display
        for number in range(args.runs):
            # Before, after, after, before, ...: a trend in the machine's load meets both alike.
            for label in labels if number % 2 == 0 else labels[::-1]:
                print(f"run {number + 1} of {label} ...", file=sys.stderr, flush=True)
                try:
                    results[label].append(measure(executables[label], args.busy_seconds, args.stop_at))
                except (AssertionError, RuntimeError, WebDriverException) as error:
                    sys.exit(f"run {number + 1} of {label} ended: {error}")

    print(f"a TCP master (timeout {TIMEOUT_MS} ms) of a device streaming stale answers on loopback, stopped "
          f"{args.stop_at:g} s into {args.busy_seconds:g} s of a busy page; "
          "the window under Xvfb (software rendering)")
    for label in labels:
        print(f"{label}: {executables[label]}")
    print(f"{os.cpu_count()} cores, load average {load_before:.1f} before the runs and "
          f"{os.getloadavg()[0]:.1f} after (the machine's load meets both executables alike, but slows both)")
    for label in labels:
        print_runs(label, results[label])
    print_medians(labels, results)
    growth = median(results[labels[-1]], "own")
    print(f"target: the quelmar process grows by under {TARGET_GROWTH_MIB} MiB and the page catches up "
          f"within a few seconds of its return; {labels[-1]}: {growth:.1f} MiB "
          f"({'met' if growth < TARGET_GROWTH_MIB else 'NOT met'}), "
          f"{median(results[labels[-1]], 'catch_up'):.1f} s")


if __name__ == "__main__":
    main()
