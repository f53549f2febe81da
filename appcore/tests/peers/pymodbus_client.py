#!/usr/bin/python3
"""An independent Modbus TCP master for the manager tests, driven by pymodbus.

    pymodbus_client.py PORT STEP...

Connects to 127.0.0.1:PORT and runs each step in order, printing one line per step:
    hr:START:QTY      read holding registers  -> "hr 1 2 3" or "error"
    ir:START:QTY      read input registers    -> "ir 1 2 3" or "error"
    wr:ADDR:VALUE     write single register   -> "wr ok" or "error"
"""

import sys

from pymodbus.client import ModbusTcpClient


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=3)
    if not client.connect():
        print("connect failed", flush=True)
        return
    print("connected", flush=True)
    for step in sys.argv[2:]:
        kind, a, b = step.split(":")
        a, b = int(a), int(b)
        if kind == "hr":
            r = client.read_holding_registers(a, b, slave=1)
        elif kind == "ir":
            r = client.read_input_registers(a, b, slave=1)
        else:
            r = client.write_register(a, b, slave=1)
        if r.isError():
            print("error", flush=True)
        elif kind == "wr":
            print("wr ok", flush=True)
        else:
            print(kind + "".join(" %d" % v for v in r.registers), flush=True)
    client.close()


if __name__ == "__main__":
    main()
