#!/usr/bin/python3
"""An independent Modbus device for the master tests, served by pymodbus.

    pymodbus_device.py tcp          serves Modbus TCP on 127.0.0.1, a free port; prints the port
    pymodbus_device.py rtu PATH     serves Modbus RTU on the serial line PATH; prints "ready"

Every unit id is answered from one store of 200 addresses per table: holding register i holds
1000 + i, input register i holds 2000 + i, coil i is on when i % 3 == 0, discrete input i is on when
i is odd. Addresses from 200 up do not exist.
"""

import asyncio
import logging
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

SIZE = 200


def context():
    store = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, [1000 + i for i in range(SIZE)]),
        ir=ModbusSequentialDataBlock(0, [2000 + i for i in range(SIZE)]),
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(SIZE)]),
        di=ModbusSequentialDataBlock(0, [i % 2 == 1 for i in range(SIZE)]),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=store, single=True)


async def serve_tcp():
    server = ModbusTcpServer(context(), address=("127.0.0.1", 0))
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print(server.server.sockets[0].getsockname()[1], flush=True)
    await task


async def serve_rtu(path):
    server = ModbusSerialServer(context(), framer=ModbusRtuFramer, port=path, baudrate=19200)
    await server.start()
    print("ready", flush=True)
    await server.serve_forever()


def main():
    # Exception answers and dropped connections are part of the tests, not news.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    if sys.argv[1:2] == ["tcp"]:
        asyncio.run(serve_tcp())
    elif sys.argv[1:2] == ["rtu"] and len(sys.argv) == 3:
        asyncio.run(serve_rtu(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
