#!/usr/bin/python3
"""An independent Modbus TCP master for the slave tests, played by pymodbus.

    pymodbus_master.py PORT

Runs a fixed conversation with the slave on 127.0.0.1:PORT as unit 1 (and once as unit 2), and
prints one line per step: the values read, "ok" for a write, "exception N" for an exception
answer, "no response" when nothing came back.
"""

import logging
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse

logging.disable(logging.CRITICAL)


def show(name, reply, values=None):
    if isinstance(reply, ExceptionResponse):
        text = f"exception {reply.exception_code}"
    elif reply.isError():
        text = "no response"
    elif values is not None:
        text = " ".join(str(int(v)) for v in values(reply))
    else:
        text = "ok"
    print(f"{name}: {text}", flush=True)


def main():
    client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=1, retries=0,
                             retry_on_empty=False)
    if not client.connect():
        print("connect failed", flush=True)
        return 1
    regs = lambda r: r.registers
    bits = lambda n: (lambda r: r.bits[:n])

    show("read holding", client.read_holding_registers(0, 3, slave=1), regs)
    show("read input", client.read_input_registers(1, 2, slave=1), regs)
    show("read coils", client.read_coils(0, 5, slave=1), bits(5))
    show("read discrete", client.read_discrete_inputs(0, 8, slave=1), bits(8))
    show("write coil", client.write_coil(2, True, slave=1))
    show("write register", client.write_register(4, 0xBEEF, slave=1))
    show("write coils", client.write_coils(8, [True, False, True], slave=1))
    show("write registers", client.write_registers(7, [1, 2, 3], slave=1))
    show("read coils back", client.read_coils(0, 11, slave=1), bits(11))
    show("read holding back", client.read_holding_registers(0, 10, slave=1), regs)
    show("past the range", client.read_holding_registers(9, 2, slave=1), regs)
    show("too many", client.read_holding_registers(0, 126, slave=1), regs)
    show("coil nowhere", client.write_coil(100, True, slave=1))
    show("registers nowhere", client.write_registers(10, [1], slave=1))
    show("other unit", client.read_holding_registers(0, 1, slave=2), regs)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
