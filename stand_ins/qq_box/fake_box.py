"""The QQ Game box's end of the process-message channel, for the tests: a TCP
server on 127.0.0.1 that the library stand-in connects to (the channel text
names its port). It sends box messages and records what the launcher sends.
Records both ways: a u32 byte count, then that many bytes of a message buffer
(int32 id, int32 len, data)."""
import socket
import struct
import threading
import time


class FakeBox:
    def __init__(self):
        self.received = []  # (byte count, id, len, data)
        self._conn = None
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(1)
        self._sock.settimeout(120)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self._conn.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def _run(self):
        try:
            self._conn, _ = self._sock.accept()
            self._conn.settimeout(None)
            while True:
                (count,) = struct.unpack("<I", self._read_exact(4))
                body = self._read_exact(count)
                msg_id, length = struct.unpack_from("<ii", body)
                self.received.append((count, msg_id, length, body[8:]))
        except (OSError, ConnectionError):
            pass

    def wait_connected(self, timeout=120):
        deadline = time.monotonic() + timeout
        while self._conn is None:
            if time.monotonic() > deadline:
                raise TimeoutError("the library never connected")
            time.sleep(0.05)

    def send(self, msg_id, data=b"", length=None):
        """One box message; length defaults to len(data) and may lie."""
        if length is None:
            length = len(data)
        body = struct.pack("<ii", msg_id, length) + data
        self._conn.sendall(struct.pack("<I", len(body)) + body)

    def wait_received(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while len(self.received) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{count} message(s) from the launcher")
            time.sleep(0.05)
        return list(self.received)

    def stop(self):
        try:
            if self._conn:
                self._conn.close()
        finally:
            self._sock.close()
            self._thread.join(10)
