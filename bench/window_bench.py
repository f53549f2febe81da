"""The window as the user meets it without a GPU: the real executable under Xvfb at 1400 x 900
(software rendering), each figure printed beside what it is measured against, in one run.

usage: /usr/bin/python3 bench/window_bench.py [path of the quelmar executable, default build/quelmar]

- first paint of a live value (process start to the first frame showing the demo master's first
  poll) beside a bare GTK 4 + WebKitGTK window's page load plus one demo poll interval (700 ms);
- frame rate (requestAnimationFrame over 4 s) idle and during the flood of eight masters polling
  the demo slave at interval 0, beside the idle rate of the same page with its decorative effects
  switched off (scanlines hidden, no animations, transitions, glows or blur);
- CPU of the application and all its WebKit processes over 30 s of the demo pair with nobody
  touching the window, beside the same page with its effects off, and against one core;
- memory: PSS of the application and all its processes after 60 s of the demo pair, beside the
  bare window's after 60 s;
- command round trips (list_connections) during the flood, with the events per second that
  reached the page meanwhile.
The bare window (bench/bare_window.c) is compiled on the way. Screenshots of the window with its
effects on and off go to artifacts/bench/.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXECUTABLE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "quelmar"))
ARTIFACTS = os.path.join(ROOT, "artifacts", "bench")
sys.path.insert(0, os.path.join(ROOT, "src", "tests", "app"))
sys.path.insert(0, os.path.join(ROOT, "e2e"))
from app_test import Xvfb  # noqa: E402
import screenshot  # noqa: E402
from driven_app import (SHOWN_AFTER_FRAME, START_FLOOD, app_pid, close, cpu_ticks, driver,  # noqa: E402
                        process_start_epoch, pss_kib, tree)

DEMO_POLL_S = 0.7
TICK = os.sysconf("SC_CLK_TCK")

# ---- processes ----


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def memory(pid):
    """PSS of the whole tree in MiB, and by process name."""
    by_name = {}
    for p in tree(pid):
        by_name[process_name(p)] = by_name.get(process_name(p), 0) + pss_kib(p)
    return sum(by_name.values()) / 1024, {k: v / 1024 for k, v in by_name.items() if v}


def cpu_share(pid, seconds):
    """CPU of the process tree over `seconds`, as a share of one core."""
    pids = tree(pid)
    before, start = cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    pids = tree(pid)
    return (cpu_ticks(pids) - before) / TICK / (time.monotonic() - start)


# ---- the bare window ----


def build_bare_window(directory):
    binary = os.path.join(directory, "bare_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk4", "webkitgtk-6.0"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", os.path.join(ROOT, "bench", "bare_window.c"), "-o", binary, *flags],
                   check=True)
    return binary


class BareWindow:
    def __init__(self, binary, display):
        self.process = subprocess.Popen([binary], env=dict(os.environ, DISPLAY=display),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.started = process_start_epoch(self.process.pid)

    def load_time(self):
        line = self.process.stdout.readline()
        return float(line.split()[1]) - self.started

    def close(self):
        self.process.terminate()
        self.process.wait()


# ---- the application, driven through WebDriver ----


FRAME_RATE = """
const [seconds, done] = arguments;
let frames = 0;
const started = performance.now();
const tick = (now) => {
  if (now - started >= seconds * 1000) { done(frames / ((now - started) / 1000)); return; }
  frames++;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

# The decorative effects: the scanlines overlay, every animation and transition, glows and blur.
EFFECTS_OFF = """
let style = document.getElementById('bench-effects-off');
if (arguments[0] && !style) {
  style = document.createElement('style');
  style.id = 'bench-effects-off';
  style.textContent = `.scanlines { display: none !important; }
    *, *::before, *::after { animation: none !important; transition: none !important;
      box-shadow: none !important; text-shadow: none !important; filter: none !important;
      backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }`;
  document.head.appendChild(style);
} else if (!arguments[0] && style) {
  style.remove();
}
"""

# Round trips of list_connections one after another for `seconds`, while counting the events that
# reach the page through a listener of its own.
ROUND_TRIPS = """
const [seconds, done] = arguments;
const ipc = window.__QUELMAR_IPC__;
(async () => {
  let events = 0;
  const handler = ipc.transformCallback(() => { events++; });
  const listener = await ipc.invoke('event:listen', {event: 'ui-event', target: 'any', handler});
  const started = performance.now();
  const trips = [];
  while (performance.now() - started < seconds * 1000) {
    const t = performance.now();
    await ipc.invoke('list_connections', {});
    trips.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 20));
  }
  const elapsed = (performance.now() - started) / 1000;
  await ipc.invoke('event:unlisten', {event: 'ui-event', eventId: listener});
  trips.sort((a, b) => a - b);
  const at = (q) => trips[Math.min(trips.length - 1, Math.floor(trips.length * q))];
  done({events_per_s: events / elapsed, n: trips.length, p50: at(0.5), p99: at(0.99),
        max: trips[trips.length - 1]});
})().catch((e) => done({error: String(e)}));
"""


def first_paint(d, started):
    while True:
        shown = d.execute_async_script(SHOWN_AFTER_FRAME)
        if shown:
            return shown - started
        time.sleep(0.005)


def frame_rate(d, seconds=4):
    return d.execute_async_script(FRAME_RATE, seconds)


def shoot(xvfb_dir, name):
    """The screen as artifacts/bench/NAME.png, once the window shows more than a background."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    deadline = time.monotonic() + 30
    while not screenshot.xwd_to_png(os.path.join(xvfb_dir, "Xvfb_screen0"),
                                    os.path.join(ARTIFACTS, f"{name}.png")):
        if time.monotonic() > deadline:
            break
        time.sleep(0.5)


def line(what, ours, theirs, unit, verdict):
    print(f"{what:<58} {ours:>9.1f} {unit:<5} vs {theirs:>9.1f} {unit:<5} {verdict}")


def main():
    work = tempfile.mkdtemp(prefix="quelmar-bench-bare-")
    bare_binary = build_bare_window(work)
    screen_dir = tempfile.mkdtemp(prefix="quelmar-bench-")
    results = {}
    with Xvfb(screen_dir) as x, Xvfb() as bx:
        os.environ["DISPLAY"] = x.display
        # First paints: the bare window and the application, three starts each, alternating.
        bare_loads, paints = [], []
        for _ in range(3):
            bare = BareWindow(bare_binary, bx.display)
            bare_loads.append(bare.load_time())
            bare.close()
            d = driver(EXECUTABLE, 120)
            try:
                pid, started = app_pid(EXECUTABLE)
                paints.append(first_paint(d, started))
            finally:
                close(d)
        results["paint"] = (statistics.median(paints), statistics.median(bare_loads))

        # One long run: the bare window beside it for its memory after 60 s.
        bare = BareWindow(bare_binary, bx.display)
        bare.load_time()
        d = driver(EXECUTABLE, 120)
        try:
            pid, started = app_pid(EXECUTABLE)
            first_paint(d, started)
            time.sleep(max(0, started + 5 - time.time()))
            shoot(screen_dir, "effects-on")
            results["fps_on"] = frame_rate(d)
            results["cpu_on"] = cpu_share(pid, 30)
            bare_cpu = cpu_share(bare.process.pid, 5)
            time.sleep(max(0, started + 60 - time.time()))
            results["memory"] = memory(pid)
            results["bare_memory"] = memory(bare.process.pid)
            bare.close()

            d.execute_script(EFFECTS_OFF, True)
            time.sleep(1)
            shoot(screen_dir, "effects-off")
            results["fps_off"] = frame_rate(d)
            results["cpu_off"] = cpu_share(pid, 30)
            d.execute_script(EFFECTS_OFF, False)

            error = d.execute_async_script(START_FLOOD, 8, 0)
            if error:
                raise RuntimeError(f"flood failed: {error}")
            time.sleep(2)
            results["fps_flood"] = frame_rate(d)
            results["cpu_flood"] = cpu_share(pid, 4)
            results["trips"] = d.execute_async_script(ROUND_TRIPS, 10)
            shoot(screen_dir, "flood")
        finally:
            close(d)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(screen_dir, ignore_errors=True)

    print(f"the window at 1400 x 900 under Xvfb (software rendering), {os.cpu_count()} cores")
    paint, bare_load = results["paint"]
    line("first paint of a live value (median of 3 starts)", paint * 1000, (bare_load + DEMO_POLL_S) * 1000,
         "ms", f"bare window's load {bare_load * 1000:.0f} ms + one poll interval; target <= 1.00x, "
         f"now {paint / (bare_load + DEMO_POLL_S):.2f}x")
    fps_on, fps_off, fps_flood = results["fps_on"], results["fps_off"], results["fps_flood"]
    line("frame rate idle", fps_on, fps_off, "fps", f"effects off; target >= 0.80x, now {fps_on / fps_off:.2f}x")
    line("frame rate during the 8-master flood", fps_flood, fps_off, "fps",
         f"effects off, idle; target >= 0.60x, now {fps_flood / fps_off:.2f}x")
    cpu_on, cpu_off = results["cpu_on"], results["cpu_off"]
    line("idle CPU, application and its WebKit processes, 30 s", cpu_on * 100, cpu_off * 100, "%",
         f"effects off; target <= 1.50x and < 25%, now {cpu_on / cpu_off:.2f}x")
    print(f"  (bare window idle: {bare_cpu * 100:.1f}%; during the flood: {results['cpu_flood'] * 100:.0f}%)")
    (total, parts), (bare_total, bare_parts) = results["memory"], results["bare_memory"]
    line("memory (PSS of every process) after 60 s", total, bare_total, "MiB",
         f"bare window; target <= 1.00x, now {total / bare_total:.2f}x")
    print("  application: " + ", ".join(f"{k} {v:.1f}" for k, v in sorted(parts.items())))
    print("  bare window: " + ", ".join(f"{k} {v:.1f}" for k, v in sorted(bare_parts.items())))
    trips = results["trips"]
    if "error" in trips:
        print(f"round trips failed: {trips['error']}")
    else:
        print(f"{'list_connections during the flood, p99 of ' + str(trips['n']):<58} {trips['p99']:>9.1f} ms"
              f"    (p50 {trips['p50']:.1f}, max {trips['max']:.1f}); target p99 <= 100 ms")
        print(f"  events into the page meanwhile: {trips['events_per_s']:.0f}/s")
    print(f"screenshots: {ARTIFACTS}/effects-on.png, effects-off.png, flood.png")


if __name__ == "__main__":
    main()
