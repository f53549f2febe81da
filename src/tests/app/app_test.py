"""The real executable under Xvfb: window, demo pair, polling masters, failed seeding, no display.

usage: app_test.py <path of the quelmar executable>
"""

import os
import select
import subprocess
import sys
import tempfile
import time
import unittest

from pymodbus.client import ModbusTcpClient

EXECUTABLE = None
DEMO_HOLDING = [253, 1013, 4204, 488, 1, 0, 65530, 12]
DEMO_INPUT = [4096, 100, 27315, 9981]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Xvfb:
    """A private X server on a display number it picks itself; with `screen_dir`, it keeps its
    screen as a file there, for screenshots."""

    def __init__(self, screen_dir=None):
        self.screen_dir = screen_dir

    def __enter__(self):
        read_end, write_end = os.pipe()
        keep_screen = ["-fbdir", self.screen_dir] if self.screen_dir else []
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             *keep_screen],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            # Xvfb writes its display number once it is ready; one that never does fails the test.
            if not select.select([pipe], [], [], 30)[0]:
                self.process.kill()
                self.process.wait()
                raise AssertionError("Xvfb gave no display number within 30 s")
            self.display = ":" + pipe.readline().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


class App:
    """The executable with its standard error in a file; `wrapper` runs it inside another command."""

    def __init__(self, display, wrapper=()):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        if display is None:
            env.pop("DISPLAY", None)
        else:
            env["DISPLAY"] = display
        self.stderr = tempfile.TemporaryFile()
        self.display = display
        self.process = subprocess.Popen([*wrapper, EXECUTABLE], env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def window_titles(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                              capture_output=True, text=True, timeout=30).stdout
        return [line.split('"')[1] for line in tree.splitlines() if line.count('"') >= 2]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()


def sockets_of(pid):
    """Inodes of the process's sockets."""
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def tcp_table(pid):
    """(local port, remote port, state) of the process's IPv4 TCP sockets."""
    mine = sockets_of(pid)
    rows = []
    with open(f"/proc/{pid}/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
            if inode in mine:
                rows.append((int(local.split(":")[1], 16), int(remote.split(":")[1], 16), state))
    return rows


LISTEN, ESTABLISHED = "0A", "01"


class AppUnderXvfb(unittest.TestCase):
    def test_window_demo_slave_answers_and_masters_keep_polling(self):
        with Xvfb() as x:
            app = App(x.display)
            try:
                wait_for(lambda: "Quelmar" in app.window_titles(), 30, "the window titled Quelmar")
                listening = wait_for(
                    lambda: [row[0] for row in tcp_table(app.process.pid) if row[2] == LISTEN],
                    10, "the demo slave's listener")
                self.assertEqual(len(listening), 1)
                port = listening[0]

                client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
                self.assertTrue(client.connect())
                for unit in (1, 7):
                    holding = client.read_holding_registers(0, 8, slave=unit)
                    self.assertFalse(holding.isError(), holding)
                    self.assertEqual(holding.registers, DEMO_HOLDING)
                self.assertEqual(client.read_input_registers(0, 4, slave=1).registers, DEMO_INPUT)
                self.assertEqual(client.read_coils(0, 16, slave=1).bits, [True, False] * 8)
                self.assertTrue(client.read_holding_registers(9000, 4, slave=1).isError())
                client.close()

                # The demo master holds its connection to the slave and polls on.
                time.sleep(3)
                self.assertIsNone(app.process.poll(), app.errors())
                connected = [row for row in tcp_table(app.process.pid)
                             if row[2] == ESTABLISHED and row[1] == port]
                self.assertEqual(len(connected), 1, tcp_table(app.process.pid))
                self.assertNotIn("demo seed failed", app.errors())
            finally:
                app.stop()

    def test_failed_loopback_bind_reports_the_seed_error_and_still_opens_the_window(self):
        # A network namespace whose loopback has no 127.0.0.1: the bind fails as on a broken host.
        wrapper = ["unshare", "-rn", "sh", "-c",
                   'ip link set lo up && ip addr del 127.0.0.1/8 dev lo && exec "$0"']
        with Xvfb() as x:
            app = App(x.display, wrapper)
            try:
                wait_for(lambda: "Quelmar" in app.window_titles(), 30, "the window titled Quelmar")
                line = wait_for(lambda: [l for l in app.errors().splitlines()
                                         if l.startswith("demo seed failed: ")], 10,
                                "the seed failure line")
                self.assertEqual(line, ["demo seed failed: could not bind 127.0.0.1:0: "
                                        "Cannot assign requested address (os error 99)"])
                time.sleep(1)
                self.assertIsNone(app.process.poll())
            finally:
                app.stop()

    def test_without_a_display_it_says_so_in_one_line_and_fails(self):
        app = App(None)
        self.assertNotEqual(app.process.wait(timeout=30), 0)
        lines = app.errors().strip().splitlines()
        app.stop()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("error while running Quelmar: "), lines)


if __name__ == "__main__":
    EXECUTABLE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
