"""The desktop executable as the window benchmarks drive it: its process found through /proc, its
window through WebKitWebDriver."""

import os
import signal
import threading
import time

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

# True once the page shows the demo master's first poll value; the answer comes after the next frame.
SHOWN_AFTER_FRAME = """
const done = arguments[0];
if (!document.body || !document.body.innerText.includes('4204')) { done(null); return; }
requestAnimationFrame(() => done(Date.now() / 1000));
"""

# Adds `masters` TCP masters of the demo slave, each reading its 8 holding registers every
# `intervalMs`, and starts them.
START_FLOOD = """
const [masters, intervalMs, done] = arguments;
const ipc = window.__QUELMAR_IPC__;
(async () => {
  const list = await ipc.invoke('list_connections', {});
  const port = Number(list.find((c) => c.kind === 'tcp_master').detail.split(' ')[0].split(':')[1]);
  for (let i = 0; i < masters; i++) {
    const id = await ipc.invoke('add_connection', {def: {kind: 'tcp_master', name: 'flood ' + i,
      host: '127.0.0.1', port, unit_id: 1, timeout_ms: 1000,
      polls: [{id: 1, name: 'all', function: 'read_holding', start: 0, qty: 8, interval_ms: intervalMs,
               enabled: true}]}});
    await ipc.invoke('start_connection', {id});
  }
  done(null);
})().catch((e) => done(String(e)));
"""


def process_start_epoch(pid):
    """When the process started, in seconds since the epoch (clock-tick resolution)."""
    with open("/proc/stat") as stat:
        boot = next(int(line.split()[1]) for line in stat if line.startswith("btime"))
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return boot + int(fields[19]) / os.sysconf("SC_CLK_TCK")


def children_of():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
    return parents


def tree(pid):
    """The process and all its descendants (the web, network and sandbox processes of WebKit)."""
    parents = children_of()
    found, todo = [pid], [pid]
    while todo:
        parent = todo.pop()
        for child, p in parents.items():
            if p == parent:
                found.append(child)
                todo.append(child)
    return found


def pss_kib(pid):
    """Proportional set size of the process in KiB; 0 once it has ended."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pids):
    """User and system time of the processes so far, in clock ticks."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total


class Sampler(threading.Thread):
    """`read()`'s tuple after the system clock, in `samples` every `every_s` seconds from start() until
    stop()."""

    def __init__(self, read, every_s):
        super().__init__(daemon=True)
        self.read, self.every_s = read, every_s
        self.samples = []
        self.stopped = threading.Event()

    def run(self):
        while True:
            self.samples.append((time.time(), *self.read()))
            if self.stopped.wait(self.every_s):
                return

    def stop(self, timeout=60):
        self.stopped.set()
        self.join(timeout)
        if self.is_alive():
            raise RuntimeError("a sampler of the application did not stop")


def app_pid(executable):
    """The newest process running `executable`, with its start time."""
    newest = None
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == executable:
                start = process_start_epoch(int(entry))
                if newest is None or start > newest[1]:
                    newest = (int(entry), start)
        except OSError:
            continue
    return newest


def driver(executable, script_timeout):
    options = Options()
    options.binary_location = executable
    options.add_argument("--automation")
    caps = options.to_capabilities()
    caps["browserName"] = "Quelmar"
    # A call that is never answered (a stuck window) ends the bench instead of holding it; no
    # rightful call takes longer than a script's timeout or a window's start.
    RemoteConnection.set_timeout(script_timeout + 60)
    d = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", desired_capabilities=caps)
    d.set_script_timeout(script_timeout)
    return d


def close(d):
    # Closing the session closes the window, which ends the application under the driver's feet.
    try:
        d.quit()
    except Exception:
        pass


def close_and_end(d, pids, timeout=10):
    """Closes the session and waits for `pids` (the application's process tree) to end; those still
    there after `timeout` seconds are killed, so that the next run meets none of them."""
    close(d)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and any(alive(pid) for pid in pids):
        time.sleep(0.1)
    for pid in filter(alive, pids):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def alive(pid):
    """Whether the process runs still; one that has ended but is not yet reaped does not."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
