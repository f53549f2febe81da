"""Independent Modbus peers for the scenarios, served and driven by pymodbus, and devices of plain
sockets whose misbehaviour a scenario scripts.

A device runs on an asyncio loop of its own thread, so a test can look into its store while the
application talks to it. An RTU device sits on one end of a socat pty pair; the application gets
the other end's path.
"""

import asyncio
import collections
import logging
import os
import select
import socket
import struct
import subprocess
import tempfile
import threading
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import (
    ModbusConnectedRequestHandler,
    ModbusSerialServer,
    ModbusTcpServer,
)

# Refused requests and dropped lines are part of the scenarios, not news.
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)

SIZE = 100


def _store(holding, coils):
    return ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, holding + [0] * (SIZE - len(holding))),
        ir=ModbusSequentialDataBlock(0, [0] * SIZE),
        co=ModbusSequentialDataBlock(0, coils + [False] * (SIZE - len(coils))),
        di=ModbusSequentialDataBlock(0, [False] * SIZE),
        zero_mode=True,
    )


class _Device:
    """A pymodbus server on its own loop; every unit id reaches the one store."""

    def __init__(self, holding, coils, make_server):
        self.store = _store(list(holding), list(coils))
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self._server = None
        self._task = None
        self._run(self._start(make_server))

    def _run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(30)

    async def _start(self, make_server):
        self._server = make_server(ModbusServerContext(slaves=self.store, single=True))
        self._task = asyncio.create_task(self._serve())
        await self._ready()

    def holding(self, address, count=1):
        return self.store.getValues(3, address, count)

    def coils(self, address, count=1):
        return self.store.getValues(1, address, count)

    def close(self):
        async def stop():
            self._task.cancel()
            try:
                await self._task
            except BaseException:
                pass
            await self._shut()

        try:
            self._run(stop())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            if not self._thread.is_alive():
                self._loop.close()


class TcpDevice(_Device):
    """A Modbus TCP device on 127.0.0.1 at a port of the system's choice (`port`); `handler` is the
    pymodbus handler class of each connection."""

    def __init__(self, holding=(), coils=(), handler=None):
        super().__init__(
            holding,
            coils,
            lambda ctx: ModbusTcpServer(ctx, address=("127.0.0.1", 0), handler=handler),
        )
        self.port = self._server.server.sockets[0].getsockname()[1]

    async def _serve(self):
        await self._server.serve_forever()

    async def _ready(self):
        await self._server.serving

    async def _shut(self):
        await self._server.server_close()


# A request as a device saw it: when (time.time(), the clock of the page's Date.now()), its function
# code, its address, and what a write carried (the value of a single write, the values of a
# multiple one; None for a read).
Request = collections.namedtuple("Request", "at function address value")
WRITE_FUNCTIONS = (5, 6, 15, 16)


class RecordingTcpDevice(TcpDevice):
    """A TcpDevice that keeps every request it is sent (`requests()`, oldest first) and when each of
    its connections opened and closed (`connections()`: [opened, closed or None] pairs)."""

    def __init__(self, holding=(), coils=()):
        self._lock = threading.Lock()
        self._requests = []
        self._connections = []
        device = self

        class RecordingHandler(ModbusConnectedRequestHandler):
            def connection_made(self, transport):
                super().connection_made(transport)
                self.times = [time.time(), None]
                with device._lock:
                    device._connections.append(self.times)

            def connection_lost(self, call_exc):
                super().connection_lost(call_exc)
                with device._lock:
                    self.times[1] = time.time()

            def execute(self, request, *addr):
                value = getattr(request, "values", getattr(request, "value", None))
                address = getattr(request, "address", None)
                seen = Request(time.time(), request.function_code, address, value)
                with device._lock:
                    device._requests.append(seen)
                super().execute(request, *addr)

        super().__init__(holding, coils, handler=RecordingHandler)

    def requests(self):
        with self._lock:
            return list(self._requests)

    def writes(self):
        return [r for r in self.requests() if r.function in WRITE_FUNCTIONS]

    def connections(self):
        with self._lock:
            return [list(c) for c in self._connections]


def _own_id_framer(own_id):
    class OwnIdFramer(ModbusRtuFramer):
        """Answers under the device's own address whatever the request was sent to, as a device
        behind a misconfigured address does."""

        def buildPacket(self, message):
            message.unit_id = own_id
            return super().buildPacket(message)

    return OwnIdFramer


class RtuDevice(_Device):
    """A Modbus RTU device answering as unit `unit_id` at the end of a pty pair; `path` is the
    pty the application opens."""

    def __init__(self, holding=(), coils=(), unit_id=1, baud=9600):
        self._dir = tempfile.mkdtemp(prefix="quelmar-e2e-pty-")
        device_end = os.path.join(self._dir, "device")
        app_end = os.path.join(self._dir, "app")
        self._socat = subprocess.Popen(
            [
                "socat",
                f"pty,raw,echo=0,link={device_end}",
                f"pty,raw,echo=0,link={app_end}",
            ],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        deadline = time.monotonic() + 20
        while not (os.path.exists(device_end) and os.path.exists(app_end)):
            if self._socat.poll() is not None or time.monotonic() > deadline:
                self._socat.kill()
                raise RuntimeError("socat did not make the pty pair")
            time.sleep(0.05)
        self.path = os.path.realpath(app_end)
        try:
            super().__init__(
                holding,
                coils,
                lambda ctx: ModbusSerialServer(
                    ctx, framer=_own_id_framer(unit_id), port=device_end, baudrate=baud
                ),
            )
        except BaseException:
            self._end_socat()
            raise

    async def _serve(self):
        await self._server.serve_forever()

    async def _ready(self):
        await self._server.start()

    async def _shut(self):
        await self._server.shutdown()

    def _end_socat(self):
        self._socat.terminate()
        try:
            self._socat.wait(10)
        except subprocess.TimeoutExpired:
            self._socat.kill()
            self._socat.wait()
        for name in ("device", "app"):
            try:
                os.unlink(os.path.join(self._dir, name))
            except OSError:
                pass
        os.rmdir(self._dir)

    def close(self):
        try:
            super().close()
        finally:
            self._end_socat()


class TcpClient:
    """A pymodbus Modbus TCP client of unit 1 on 127.0.0.1."""

    def __init__(self, port):
        self._client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
        if not self._client.connect():
            raise AssertionError(f"pymodbus could not connect to 127.0.0.1:{port}")

    def read_holding(self, address, count):
        answer = self._client.read_holding_registers(address, count, slave=1)
        if answer.isError():
            raise AssertionError(f"read of {count} holding registers at {address}: {answer}")
        return answer.registers

    def write_register(self, address, value):
        answer = self._client.write_register(address, value, slave=1)
        if answer.isError():
            raise AssertionError(f"write of holding register {address}: {answer}")

    def close(self):
        self._client.close()


class _SocketDevice:
    """A Modbus TCP device of plain sockets on 127.0.0.1 (`port`): a thread of its own serves one
    connection at a time with the subclass's _talk(conn) until close(). Subclasses set up their
    own state before calling __init__, which starts the thread."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._stopping.set()
        self._thread.join(10)
        self._listener.close()

    def _serve(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except (TimeoutError, socket.timeout):
                continue
            with conn:
                self._talk(conn)


class DroppingTcpDevice(_SocketDevice):
    """A Modbus TCP device of plain sockets on 127.0.0.1 (`port`) that loses its line the way field
    devices do. It answers reads of coils (every other one on) and of holding registers (each its
    own address) and echoes single writes, until drop() arms it: the next request it receives then
    ends the connection in place of the answer. A later connection is served normally again.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._armed = None
        self.dropped = threading.Event()
        super().__init__()

    def drop(self, how, partial=0):
        """Arms the drop: "close" sends the first `partial` bytes of the answer, then shuts the
        connection down and closes it; "reset" closes it with SO_LINGER 0, which resets it."""
        assert how in ("close", "reset")
        with self._lock:
            self._armed = (how, partial)

    def _talk(self, conn):
        conn.settimeout(0.1)
        pending = b""
        while not self._stopping.is_set():
            try:
                data = conn.recv(1024)
            except (TimeoutError, socket.timeout):
                continue
            except OSError:
                return
            if not data:
                return
            requests, pending = _take_requests(pending + data)
            for request in requests:
                answer = _answer_frame(request)
                with self._lock:
                    armed, self._armed = self._armed, None
                if armed:
                    self._end(conn, answer, *armed)
                    return
                conn.sendall(answer)

    def _end(self, conn, answer, how, partial):
        if how == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            conn.sendall(answer[:partial])
            conn.shutdown(socket.SHUT_RDWR)
        conn.close()
        self.dropped.set()


class StreamingTcpDevice(_SocketDevice):
    """A Modbus TCP device of plain sockets on 127.0.0.1 (`port`) that floods its line. It answers
    as DroppingTcpDevice does until stream() arms it: the next request it receives, at
    `streaming_since` (time.time()), it leaves unanswered and instead sends the answer to a read of
    holding register 0 under transaction STALE_TID, which no request of the master's carries, back
    to back as fast as the line takes it, until that connection closes. `closed` is set then, at
    `closed_at`. A later connection is served normally again.
    """

    STALE_TID = 0xBEEF
    # Frames handed to the socket at once: enough that the cost of a call does not set the pace.
    FRAMES_PER_SEND = 4096

    def __init__(self):
        self._frame = _answer_frame(struct.pack(">HHHBBHH", self.STALE_TID, 0, 6, 1, 3, 0, 1))
        self._armed = threading.Event()
        self._streamed_bytes = 0
        self.answered = 0
        self.streaming_since = None
        self.closed = threading.Event()
        self.closed_at = None
        super().__init__()

    def stream(self):
        self._armed.set()

    def frames_streamed(self):
        return self._streamed_bytes // len(self._frame)

    def _talk(self, conn):
        if self._serve_or_stream(conn):
            conn.close()
            self._armed.clear()
            self.closed_at = time.time()
            self.closed.set()

    def _serve_or_stream(self, conn):
        """Serves the connection until it closes; answers whether it streamed."""
        # Never blocked in a send, the device also sees the master close its end while its own
        # sends wait for room.
        conn.setblocking(False)
        stream = memoryview(self._frame * self.FRAMES_PER_SEND)
        pending, unsent, offset, streaming = b"", b"", 0, False
        while not self._stopping.is_set():
            writing = [conn] if unsent or streaming else []
            readable, writable, _ = select.select([conn], writing, [], 0.1)
            try:
                if readable:
                    data = conn.recv(4096)
                    if not data:
                        return streaming
                    requests, pending = _take_requests(pending + data)
                    if requests and not streaming and self._armed.is_set():
                        self.streaming_since, streaming = time.time(), True
                    if not streaming:
                        unsent += b"".join(_answer_frame(r) for r in requests)
                        self.answered += len(requests)
                if writable and unsent:
                    unsent = unsent[conn.send(unsent):]
                elif writable:
                    sent = conn.send(stream[offset:])
                    offset = (offset + sent) % len(stream)
                    self._streamed_bytes += sent
            except BlockingIOError:
                continue
            except OSError:
                return streaming
        return streaming


def _take_requests(pending):
    """The whole request frames at the start of `pending`, and the bytes after them."""
    requests = []
    while len(pending) >= 7 and len(pending) >= 6 + struct.unpack(">H", pending[4:6])[0]:
        size = 6 + struct.unpack(">H", pending[4:6])[0]
        requests.append(pending[:size])
        pending = pending[size:]
    return requests, pending


def _answer_frame(request):
    return request[:4] + _mbap_length_and_pdu(request[6], _answer(request[7:]))


def _mbap_length_and_pdu(unit, pdu):
    return struct.pack(">HB", len(pdu) + 1, unit) + pdu


def _answer(pdu):
    """The answer PDU of a small device: coils alternate on and off, each holding register holds its
    own address, single writes are echoed, anything else is an illegal function."""
    function = pdu[0]
    if function == 1 and len(pdu) == 5:
        start, qty = struct.unpack(">HH", pdu[1:5])
        bits = bytearray((qty + 7) // 8)
        for i in range(qty):
            if (start + i) % 2 == 0:
                bits[i // 8] |= 1 << (i % 8)
        return bytes([1, len(bits)]) + bytes(bits)
    if function == 3 and len(pdu) == 5:
        start, qty = struct.unpack(">HH", pdu[1:5])
        values = b"".join(struct.pack(">H", (start + i) & 0xFFFF) for i in range(qty))
        return bytes([3, 2 * qty]) + values
    if function in (5, 6) and len(pdu) == 5:
        return pdu
    return bytes([function | 0x80, 1])
