"""The demo slave inside the running application, beside slave_bench's own slave and libmodbus.

usage: /usr/bin/python3 bench/app_slave_bench.py [quelmar executable] [slave_bench executable]
                                                 [seconds per run]
defaults: build/quelmar, build-release/bench/slave_bench, 3

Starts the executable on its own Xvfb display, waits until its window is up and the page shows
live traffic, finds the port its demo slave bound (the system chooses it) and runs slave_bench
against that port: every row then gives the application's figures, slave_bench's in-process
slave and the libmodbus reference server, measured one after the other with the same load
generator, with the ratios to libmodbus. The page keeps drawing the traffic meanwhile.
"""

import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "src", "tests", "app"))
from app_test import LISTEN, App, Xvfb, tcp_table, wait_for  # noqa: E402
import app_test  # noqa: E402


def main():
    app_test.EXECUTABLE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                                          else os.path.join(ROOT, "build", "quelmar"))
    bench = os.path.abspath(sys.argv[2] if len(sys.argv) > 2
                            else os.path.join(ROOT, "build-release", "bench", "slave_bench"))
    seconds = sys.argv[3] if len(sys.argv) > 3 else "3"
    with Xvfb() as x:
        app = App(x.display)
        try:
            wait_for(lambda: "Quelmar" in app.window_titles(), 30, "the window titled Quelmar")
            port = wait_for(lambda: [row[0] for row in tcp_table(app.process.pid)
                                     if row[2] == LISTEN], 10, "the demo slave's listener")[0]
            # The page loads and starts drawing the demo pair's traffic.
            time.sleep(3)
            print(f"application pid {app.process.pid}, demo slave on port {port}", flush=True)
            result = subprocess.run([bench, "--app-port", str(port), seconds])
            if app.process.poll() is not None:
                print("the application ended during the run:", app.errors())
                return 1
            return result.returncode
        finally:
            app.stop()


if __name__ == "__main__":
    sys.exit(main())
