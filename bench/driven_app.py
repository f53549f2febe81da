"""The desktop executable as the window benchmarks drive it: its process found through /proc, its
window through WebKitWebDriver."""

import os

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

# True once the page shows the demo master's first poll value; the answer comes after the next frame.
SHOWN_AFTER_FRAME = """
const done = arguments[0];
if (!document.body || !document.body.innerText.includes('4204')) { done(null); return; }
requestAnimationFrame(() => done(Date.now() / 1000));
"""


def process_start_epoch(pid):
    """When the process started, in seconds since the epoch (clock-tick resolution)."""
    with open("/proc/stat") as stat:
        boot = next(int(line.split()[1]) for line in stat if line.startswith("btime"))
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return boot + int(fields[19]) / os.sysconf("SC_CLK_TCK")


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
    d = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", desired_capabilities=caps)
    d.set_script_timeout(script_timeout)
    return d


def close(d):
    # Closing the session closes the window, which ends the application under the driver's feet.
    try:
        d.quit()
    except Exception:
        pass
