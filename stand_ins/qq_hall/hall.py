"""Stand-ins for the QQ Game hall's local WebSocket server, for the tests.

Hall: a real WebSocket server (Debian's python3-websockets) on 127.0.0.1 that
accepts "/websocket/<openid>", records every message it receives, and sends,
closes (with a code and a reason) or drops the connection when told to.

RawHall: a bare TCP server that answers the handshake itself and then writes
exactly the bytes it is given, for what real servers never send: fragmented
messages split over many small writes, masked frames, a close in the middle
of the client's sending."""
import asyncio
import base64
import hashlib
import socket
import struct
import threading
import time

import websockets

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def _wait(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(0.05)


class Hall:
    def __init__(self):
        self.paths = []
        self.received = []        # texts (or bytes) in arrival order
        self.closed_by_client = None  # (code, reason) once the client closed
        self._conn = None
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            raise RuntimeError("hall server did not start")

    def _run(self):
        asyncio.set_event_loop(self._loop)

        async def start():
            self._server = await websockets.serve(self._handler, "127.0.0.1", 0, max_size=None,
                                                  ping_interval=None)
            self.port = self._server.sockets[0].getsockname()[1]
            self._ready.set()
        self._loop.run_until_complete(start())
        self._loop.run_forever()

    async def _handler(self, conn, path=None):
        self.paths.append(conn.path)
        self._conn = conn
        try:
            async for msg in conn:
                self.received.append(msg)
        except websockets.ConnectionClosed:
            pass
        finally:
            if conn.close_code is not None and self.closed_by_client is None and conn.close_rcvd is not None:
                self.closed_by_client = (conn.close_rcvd.code, conn.close_rcvd.reason)

    def _call(self, coro, timeout=10):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    def wait_connected(self, timeout=60):
        _wait(lambda: self._conn is not None and self._conn.open, timeout, "a hall connection")

    def connected(self):
        return self._conn is not None and self._conn.open

    def send(self, text):
        self._call(self._conn.send(text))

    def close(self, code=1000, reason=""):
        self._call(self._conn.close(code, reason))

    def drop(self):
        """Ends the TCP connection without a close frame."""
        self._loop.call_soon_threadsafe(self._conn.transport.abort)

    def wait_received(self, count, timeout=30):
        _wait(lambda: len(self.received) >= count, timeout, f"{count} hall message(s)")
        return list(self.received)

    def stop(self):
        async def stop():
            self._server.close()
            await self._server.wait_closed()
        try:
            self._call(stop())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)


def frame(payload, opcode=1, fin=True, mask=None):
    """One WebSocket frame; mask (4 bytes) masks the payload as a client would."""
    if isinstance(payload, str):
        payload = payload.encode()
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    mbit = 0x80 if mask else 0
    if n < 126:
        head += bytes([mbit | n])
    elif n < 65536:
        head += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


class RawHall:
    """Accepts one client, answers its handshake, then plays `script`: a list
    of bytes to write or numbers of seconds to sleep, or "read" to read one
    client frame (recorded), or "close" to shut the socket. With
    hold_handshake the upgrade is answered only once answer_handshake is set."""

    def __init__(self, script, hold_handshake=False):
        self.script = script
        self.answer_handshake = threading.Event()
        if not hold_handshake:
            self.answer_handshake.set()
        self.request = b""
        self.frames = []  # (opcode, payload) read from the client
        self.done = threading.Event()
        self.error = None
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(1)
        self._sock.settimeout(60)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _read_exact(self, conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise ConnectionError("client went away")
            data += chunk
        return data

    def _read_frame(self, conn):
        b0, b1 = self._read_exact(conn, 2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read_exact(conn, 2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read_exact(conn, 8))[0]
        mask = self._read_exact(conn, 4) if b1 & 0x80 else None
        payload = self._read_exact(conn, n)
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.frames.append((b0 & 0x0F, payload, bool(mask)))

    def _run(self):
        conn = None
        try:
            conn, _ = self._sock.accept()
            conn.settimeout(30)
            while b"\r\n\r\n" not in self.request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                self.request += chunk
            key = ""
            for line in self.request.decode("latin-1").split("\r\n"):
                if line.lower().startswith("sec-websocket-key:"):
                    key = line.split(":", 1)[1].strip()
            if not self.answer_handshake.wait(120):
                return
            accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            for step in self.script:
                if isinstance(step, (int, float)):
                    time.sleep(step)
                elif step == "read":
                    self._read_frame(conn)
                elif step == "close":
                    conn.close()
                    conn = None
                    break
                else:
                    conn.sendall(step)
        except Exception as e:  # noqa: BLE001 - kept for the test to look at
            self.error = e
        finally:
            if conn:
                conn.close()
            self.done.set()

    def stop(self):
        self._sock.close()
        self._thread.join(10)
