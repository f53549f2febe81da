"""The desktop executable's figures, each printed beside its target.

usage: /usr/bin/python3 bench/shell_bench.py [path of the quelmar executable, default build/quelmar]

- first paint: process start to the first frame that shows a live poll value of the demo pair
  (WebDriver polls the page; when the value is already shown at the first look, the figure is an
  upper bound and says so);
- resident memory of the application process after one minute of the demo pair;
- executable size;
- events per second delivered into the page's callbacks during a traffic flood (eight masters
  polling the demo slave with interval 0), with the page's frame times and a command's round trip while
  the flood runs, to show whether the window stays responsive.
Runs on its own Xvfb display.
"""

import json
import os
import subprocess
import sys
import time


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXECUTABLE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "quelmar"))
sys.path.insert(0, os.path.join(ROOT, "src", "tests", "app"))
from app_test import Xvfb  # noqa: E402
from driven_app import SHOWN_AFTER_FRAME, app_pid, close, driver  # noqa: E402


def memory_kib(pid):
    """Resident memory, and the part of it that is the process's own (not shared library pages)."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        fields = {line.split(":")[0]: int(line.split()[1]) for line in rollup if line.endswith("kB\n")}
    return fields["Rss"], fields["Anonymous"]


FLOOD = """
const [done, masters, seconds, pageListens] =
  [arguments[arguments.length - 1], arguments[0], arguments[1], arguments[2]];
const ipc = window.__QUELMAR_IPC__;
(async () => {
  // Without the page's own listener (the first one, made when the page started) only the
  // bridge's cost remains.
  if (!pageListens) await ipc.invoke('event:unlisten', {event: 'ui-event', eventId: 1});
  const list = await ipc.invoke('list_connections', {});
  const slave = list.find((c) => c.kind === 'tcp_slave');
  const port = Number(list.find((c) => c.kind === 'tcp_master').detail.split(' ')[0].split(':')[1]);
  for (let i = 0; i < masters; i++) {
    const id = await ipc.invoke('add_connection', {def: {kind: 'tcp_master', name: 'flood ' + i,
      host: '127.0.0.1', port, unit_id: 1, timeout_ms: 1000,
      polls: [{id: 1, name: 'all', function: 'read_holding', start: 0, qty: 8, interval_ms: 0, enabled: true}]}});
    await ipc.invoke('start_connection', {id});
  }
  await new Promise((r) => setTimeout(r, 1000));
  let events = 0;
  const handler = ipc.transformCallback(() => { events++; });
  await ipc.invoke('event:listen', {event: 'ui-event', target: 'any', handler});
  const frames = [];
  let last = performance.now(), running = true;
  const tick = () => { const now = performance.now(); frames.push(now - last); last = now; if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const started = performance.now();
  const trips = [];
  while (performance.now() - started < seconds * 1000) {
    const t = performance.now();
    await ipc.invoke('list_serial_ports', {});
    trips.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 250));
  }
  running = false;
  const elapsed = (performance.now() - started) / 1000;
  frames.sort((a, b) => a - b);
  trips.sort((a, b) => a - b);
  done({events_per_s: events / elapsed, frame_median_ms: frames[frames.length >> 1],
        frame_p95_ms: frames[Math.floor(frames.length * 0.95)], trip_median_ms: trips[trips.length >> 1],
        trip_max_ms: trips[trips.length - 1], slave: slave.id});
})().catch((e) => done({error: String(e)}));
"""


def first_paint():
    d = driver(EXECUTABLE, 60)
    try:
        pid, started = app_pid(EXECUTABLE)
        first_look = True
        while True:
            shown = d.execute_async_script(SHOWN_AFTER_FRAME)
            if shown:
                return shown - started, first_look
            first_look = False
            time.sleep(0.005)
    finally:
        close(d)


def flood(masters, seconds, page_listens):
    d = driver(EXECUTABLE, 60)
    try:
        return d.execute_async_script(FLOOD, masters, seconds, page_listens)
    finally:
        close(d)


def resident_after(seconds, display):
    env = dict(os.environ, DISPLAY=display)
    process = subprocess.Popen([EXECUTABLE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        return memory_kib(process.pid)
    finally:
        process.terminate()
        process.wait()


def main():
    with Xvfb() as x:
        os.environ["DISPLAY"] = x.display
        paint, upper_bound = first_paint()
        bound = " (upper bound: shown at the first look)" if upper_bound else ""
        print(f"first paint of live data: {paint * 1000:7.0f} ms   target < 1500 ms{bound}")
        rss, private = resident_after(60, x.display)
        print(f"resident memory after 60 s of the demo pair: {rss / 1024:6.1f} MiB, of which "
              f"{private / 1024:.1f} MiB private (the rest shared library pages)   target < 40 MiB")
        size = os.path.getsize(EXECUTABLE)
        stripped = subprocess.run(["size", "-A", EXECUTABLE], capture_output=True, text=True).stdout
        loaded = sum(int(line.split()[1]) for line in stripped.splitlines()[2:]
                     if line.startswith((".text", ".rodata", ".data", ".bss")))
        print(f"executable size: {size / 1024 / 1024:6.1f} MiB on disk, "
              f"{loaded / 1024 / 1024:.1f} MiB of code and data without debug information")
        for page_listens, what in ((True, "the page's handlers"), (False, "the bridge alone")):
            result = flood(8, 5, page_listens)
            if "error" in result:
                print(f"flood failed: {result['error']}")
                continue
            print(f"events into the page with {what}, 8 masters at interval 0: "
                  f"{result['events_per_s']:8.0f} events/s   target >= 5000/s")
            print(f"  window meanwhile: frame median {result['frame_median_ms']:.0f} ms, "
                  f"p95 {result['frame_p95_ms']:.0f} ms; command round trip median "
                  f"{result['trip_median_ms']:.0f} ms, max {result['trip_max_ms']:.0f} ms")


if __name__ == "__main__":
    main()
