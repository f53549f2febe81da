"""CPU of the application while its page is stalled and masters poll, beside the same while the
page keeps up, in one run of the real executable under Xvfb (software rendering).

usage: /usr/bin/python3 bench/stall_cpu_bench.py [quelmar executable] [--seconds N] [--masters M]
                                                 [--interval-ms I] [--runs R]

The executable is the one named, else $QUELMAR_BIN, else build/quelmar. Each run starts it with its
window, adds M TCP masters (default 32) polling the demo slave every I ms (default 1) through the
commands, and measures the CPU (user + system time from /proc) over N seconds (default 9) twice:
(a) with the page keeping up, (b) with the page's thread kept busy by a JavaScript loop for the
whole window, so that the events for the page find no room and their senders wait. It prints, for
each run and as the median of the runs, the application's own process and its whole process tree
(WebKit's web and network processes too; during (b) the busy loop itself is one core of that) as
% of one core, (b) beside (a) with their ratio, and the "ui-event"s the page received meanwhile.
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "src", "tests", "app"))
from app_test import Xvfb  # noqa: E402
from driven_app import START_FLOOD, Sampler, app_pid, close, cpu_ticks, driver, tree  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
# The most the page's thread is kept busy in one go: each driver call waits for one slice at most,
# well within the driver's bound on a call. Between two slices the page may take a batch of events,
# so a window that fits in one slice has no gap at all.
SLICE_S = 20
SCRIPT_TIMEOUT_S = 60
# After the masters start, before anything is measured: the page and the masters settle.
SETTLE_S = 3
# The busy loop goes on this long past the window, so that no end of it falls inside.
BUSY_PAST_WINDOW_S = 0.3
# How often the CPU times are read.
SAMPLE_S = 0.1
# The share of one core the application's own process may use while its page is stalled.
TARGET_STALLED = 0.10

# Counts every "ui-event" that reaches the page, through a listener of its own beside the page's.
COUNT_EVENTS = """
const done = arguments[0];
const ipc = window.__QUELMAR_IPC__;
window.__benchEvents = 0;
const handler = ipc.transformCallback(() => { window.__benchEvents++; });
ipc.invoke('event:listen', {event: 'ui-event', target: 'any', handler})
  .then(() => done(null), (error) => done(String(error)));
"""

# Keeps the page's thread busy from when the driver's call has returned, for `sliceMs` at the most,
# until the end of the window, which the first slice sets at `windowMs` from its own start. Once
# the window has ended it starts nothing and answers true. The page's clock (Date.now(), the
# system clock) and event count are noted at the start of the first slice and the end of each.
BUSY_SLICE = """
const [windowMs, sliceMs] = arguments;
const busy = window.__benchBusy;
if (busy && busy.end >= busy.endMs) return true;
if (!busy) window.__benchBusy = {};
setTimeout(() => {
  const busy = window.__benchBusy;
  const start = Date.now();
  if (busy.start === undefined) {
    Object.assign(busy, {start, endMs: start + windowMs, eventsAtStart: window.__benchEvents});
  }
  while (Date.now() < Math.min(start + sliceMs, busy.endMs)) {}
  busy.end = Date.now();
  busy.eventsAtEnd = window.__benchEvents;
}, 0);
return false;
"""


class CpuSampler(Sampler):
    """CPU ticks of the application's process and of its whole tree, with the system clock, every
    SAMPLE_S from start() until stop()."""

    def __init__(self, pid):
        pids = tree(pid)
        super().__init__(lambda: (cpu_ticks([pid]), cpu_ticks(pids)), SAMPLE_S)

    def shares(self, start, seconds):
        """The process's and the tree's share of one core from the first sample at or after
        `start` (the system clock) to the first one at or after `seconds` later, and the process's
        in each whole second between them."""
        first = next((i for i, s in enumerate(self.samples) if s[0] >= start), None)
        last = next((i for i, s in enumerate(self.samples) if s[0] >= start + seconds), None)
        if first is None or last is None or first == last:
            raise RuntimeError("the CPU samples do not cover the window")
        inside = self.samples[first:last + 1]
        (t0, main0, all0), (t1, main1, all1) = inside[0], inside[-1]
        marks = list(dict.fromkeys(min(inside, key=lambda s: abs(s[0] - (t0 + second)))
                                   for second in range(round(t1 - t0) + 1)))
        each = [(m - pm) / TICK / (t - pt) for (pt, pm, _), (t, m, _) in zip(marks, marks[1:])]
        return (main1 - main0) / TICK / (t1 - t0), (all1 - all0) / TICK / (t1 - t0), each


def keeping_up(d, pid, seconds):
    sampler = CpuSampler(pid)
    events = d.execute_script("return window.__benchEvents")
    start = time.time()
    sampler.start()
    time.sleep(seconds + 3 * SAMPLE_S)
    sampler.stop()
    return sampler.shares(start, seconds), d.execute_script("return window.__benchEvents") - events


def stalled(d, pid, seconds):
    """The page busy for the whole window and a little past it; the window starts when the page's
    thread becomes busy."""
    window_ms, slice_ms = round((seconds + BUSY_PAST_WINDOW_S) * 1000), SLICE_S * 1000
    sampler = CpuSampler(pid)
    sampler.start()
    # Each call after the first runs once the page has finished the slice before.
    while not d.execute_script(BUSY_SLICE, window_ms, slice_ms):
        pass
    sampler.stop()
    busy = d.execute_script("return window.__benchBusy")
    if busy["end"] - busy["start"] < seconds * 1000:
        raise RuntimeError(f"the page was busy for {busy['end'] - busy['start']} ms, not the whole window")
    return sampler.shares(busy["start"] / 1000, seconds), busy["eventsAtEnd"] - busy["eventsAtStart"]


def run(executable, masters, interval_ms, seconds):
    d = driver(executable, SCRIPT_TIMEOUT_S)
    try:
        pid, _ = app_pid(executable)
        error = d.execute_async_script(COUNT_EVENTS) or d.execute_async_script(START_FLOOD, masters, interval_ms)
        if error:
            raise RuntimeError(f"setting up the masters failed: {error}")
        time.sleep(SETTLE_S)
        return {"keeping up": keeping_up(d, pid, seconds), "busy": stalled(d, pid, seconds)}
    finally:
        close(d)


def percent(share):
    return f"{share * 100:7.1f} %"


def ratio(busy, keeping_up):
    return f"{busy / keeping_up:7.2f}x" if keeping_up else "       -"


def print_row(label, results):
    (main_a, all_a, _), events_a = results["keeping up"]
    (main_b, all_b, _), events_b = results["busy"]
    print(f"{label:<8} {percent(main_a)} {percent(main_b)} {ratio(main_b, main_a)}   "
          f"{percent(all_a)} {percent(all_b)} {ratio(all_b, all_a)}   {events_a:>10.0f} {events_b:>10.0f}")


def median_of(runs):
    """A result whose every figure is the median of that figure over the runs."""
    def median(phase, pick):
        return statistics.median(pick(r[phase]) for r in runs)
    return {phase: ((median(phase, lambda p: p[0][0]), median(phase, lambda p: p[0][1]), None),
                    median(phase, lambda p: p[1]))
            for phase in ("keeping up", "busy")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("executable", nargs="?",
                        default=os.environ.get("QUELMAR_BIN", os.path.join(ROOT, "build", "quelmar")))
    parser.add_argument("--seconds", type=float, default=9, help="length of each phase's window")
    parser.add_argument("--masters", type=int, default=32)
    parser.add_argument("--interval-ms", type=int, default=1, help="the masters' poll interval")
    parser.add_argument("--runs", type=int, default=1, help="runs, each with a fresh start of the application")
    args = parser.parse_args()
    executable = os.path.abspath(args.executable)

    runs = []
    load_before = os.getloadavg()[0]
    with Xvfb() as x:
        os.environ["DISPLAY"] = x.display
        for _ in range(args.runs):
            runs.append(run(executable, args.masters, args.interval_ms, args.seconds))

    print(f"{executable}: {args.masters} TCP masters polling the demo slave every {args.interval_ms} ms, "
          f"{args.seconds:g} s per phase, the window under Xvfb (software rendering)")
    print(f"{os.cpu_count()} cores, load average {load_before:.1f} before the runs and "
          f"{os.getloadavg()[0]:.1f} after (the figures only mean something on an otherwise idle machine)")
    print("CPU as % of one core; (a) the page keeping up, (b) the page kept busy for the whole window")
    print(f"{'':<8} {'quelmar process':^28}   {'whole process tree':^28}   {'ui-events into the page':^21}")
    print(f"{'run':<8} {'(a)':>9} {'(b)':>9} {'(b)/(a)':>8}   {'(a)':>9} {'(b)':>9} {'(b)/(a)':>8}   "
          f"{'(a)':>10} {'(b)':>10}")
    for number, results in enumerate(runs, 1):
        print_row(str(number), results)
    if len(runs) > 1:
        print_row("median", median_of(runs))
    for number, results in enumerate(runs, 1):
        (_, _, each_second), _ = results["busy"]
        print(f"run {number}, quelmar process in each second of (b): "
              + " ".join(f"{share * 100:.0f}" for share in each_second) + " %")
    stalled_main = statistics.median(r["busy"][0][0] for r in runs)
    print(f"target: the quelmar process under {TARGET_STALLED * 100:.0f}% of one core while the page is "
          f"busy; now {stalled_main * 100:.1f}% ({'met' if stalled_main < TARGET_STALLED else 'NOT met'})")


if __name__ == "__main__":
    main()
