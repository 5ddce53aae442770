"""The launcher's WebSocket client (libwebsockets under our event-manager
adapter) against real peers: the hall stand-in (python3-websockets) and a raw
TCP server for frames real servers do not send. ws_probe drives the client
and prints its events."""
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import harness

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "stand_ins" / "qq_hall"))
from hall import Hall, RawHall, frame  # noqa: E402


class Probe:
    """ws_probe running in the background; events() once it has ended."""

    def __init__(self, url, run_ms, *actions):
        self._out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["wine", str(harness.BIN / "ws_probe.exe"), url, str(run_ms), *actions],
                                     env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.timeout = run_ms / 1000 + 60

    def events(self):
        self.proc.wait(timeout=self.timeout)
        self._out.seek(0)
        return [json.loads(line) for line in self._out.read().decode("utf-8", "replace").splitlines()
                if line.startswith("{")]

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


@pytest.fixture
def hall():
    h = Hall()
    yield h
    h.stop()


def names(events):
    return [e["ev"] for e in events]


def test_send_receive_large_and_server_close(hall):
    probe = Probe(f"ws://localhost:{hall.port}/websocket/u1", 8000,
                  "send=hello", "big=70000", "wait_close=6000", "send=after-close")
    try:
        hall.wait_connected()
        assert hall.paths == ["/websocket/u1"]
        hall.send('{"cmd":"boss_key","show":0}')
        hall.send("y" * 70000)
        got = hall.wait_received(2)
        assert got[0] == "hello"
        assert got[1] == "x" * 70000
        hall.close(4001, "bye")
        events = probe.events()
    finally:
        probe.kill()
    assert names(events)[:2] == ["connect", "open"]
    messages = [e for e in events if e["ev"] == "message"]
    assert messages[0]["text"] == '{"cmd":"boss_key","show":0}'
    assert messages[1]["len"] == 70000 and messages[1]["tail"] == "y" * 16
    assert names(events).count("close") == 1
    assert [e["why"] for e in events if e["ev"] == "close"] == ["closed by the peer: code 4001, bye"]
    sends = [e["rc"] for e in events if e["ev"] == "send"]
    assert sends == [5, 70000, -1], "nothing is sent after the close"
    assert events[-1]["ev"] == "end"


def test_refused_connection_gives_no_connection():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nobody listens there now
    events = Probe(f"ws://localhost:{port}/websocket/u1", 2000).events()
    assert events == [{"ev": "connect", "ok": False}]


def test_dropped_tcp_and_client_close(hall):
    probe = Probe(f"ws://localhost:{hall.port}/websocket/u2", 6000, "wait_close=5000")
    try:
        hall.wait_connected()
        hall.drop()
        events = probe.events()
    finally:
        probe.kill()
    assert [e["why"] for e in events if e["ev"] == "close"] == ["connection lost"]
    assert "message" not in names(events)

    probe = Probe(f"ws://localhost:{hall.port}/websocket/u3", 4000, "send=last", "close", "sleep=1000",
                  "send=late")
    try:
        events = probe.events()
    finally:
        probe.kill()
    harness.wait_until(lambda: hall.closed_by_client is not None, 10, what="the client's close frame")
    assert hall.closed_by_client[0] == 1000
    assert "last" in hall.received and "late" not in hall.received
    assert [e["why"] for e in events if e["ev"] == "close"] == ["closed by us"]


def raw_run(script, run_ms, *actions):
    raw = RawHall(script)
    probe = Probe(f"ws://localhost:{raw.port}/websocket/r", run_ms, *actions)
    try:
        events = probe.events()
    finally:
        probe.kill()
        raw.done.wait(10)
        raw.stop()
    return raw, events


def split_bytes(data, size):
    steps = []
    for i in range(0, len(data), size):
        steps += [data[i:i + size], 0.02]
    return steps


def test_upgrade_answered_late_still_opens():
    # A hall on a busy machine may take well over ten seconds to answer the
    # upgrade; the connection waits for it rather than failing for the run.
    raw = RawHall([frame("late hello"), "read", 0.5], hold_handshake=True)
    probe = Probe(f"ws://localhost:{raw.port}/websocket/late", 18000, "send=after-open")
    try:
        harness.wait_until(lambda: b"\r\n\r\n" in raw.request, 30, 0.1, "the upgrade request")
        time.sleep(12)
        raw.answer_handshake.set()
        events = probe.events()
    finally:
        probe.kill()
        raw.done.wait(10)
        raw.stop()
    assert names(events)[:2] == ["connect", "open"], events
    assert [e["text"] for e in events if e["ev"] == "message"] == ["late hello"]
    assert [f[1] for f in raw.frames] == [b"after-open"]


def test_fragmented_message_over_split_reads_is_one_message():
    text = "\u4e2d\u6587" + "z" * 3000
    data = text.encode()
    # Three fragments (text, continuation, final continuation) with a ping
    # between them, all written a few dozen bytes at a time.
    stream = (frame(data[:1000], opcode=1, fin=False) + frame(b"p", opcode=9)
              + frame(data[1000:2000], opcode=0, fin=False) + frame(data[2000:], opcode=0, fin=True)
              + frame('{"cmd":"bring_to_top"}'))
    raw, events = raw_run([0.3] + split_bytes(stream, 61) + [1.0], 10000)
    assert raw.error is None
    messages = [e for e in events if e["ev"] == "message"]
    assert len(messages) == 2
    assert messages[0]["len"] == len(data)
    assert messages[0]["text"].startswith("\u4e2d\u6587zzz")
    assert messages[0]["tail"] == "z" * 16
    assert messages[1]["text"] == '{"cmd":"bring_to_top"}'


def test_masked_frame_from_the_server_arrives_unmasked_not_as_garbage():
    # The engine is lenient here: a masked frame from the server is unmasked
    # rather than refused. What matters to the hall connector is that the
    # text it parses is the real one.
    raw, events = raw_run([0.3, frame('{"cmd":"boss_key","show":0}', mask=b"\x01\x02\x03\x04"), 1.5], 4000)
    assert raw.error is None
    assert [e["text"] for e in events if e["ev"] == "message"] == ['{"cmd":"boss_key","show":0}']


def test_close_during_a_send_ends_cleanly():
    # The server reads one frame, then goes away while the client sends more.
    raw, events = raw_run([0.2, "read", "close"], 6000, "send=one", "sleep=500", "big=300000", "big=300000",
                          "wait_close=4000", "send=after")
    assert raw.frames and raw.frames[0][1] == b"one" and raw.frames[0][2], "client frames are masked"
    assert names(events).count("close") == 1
    assert [e["rc"] for e in events if e["ev"] == "send"][-1] == -1
    assert events[-1]["ev"] == "end"


def test_free_at_once_calls_no_handler(hall):
    probe = Probe(f"ws://localhost:{hall.port}/websocket/u4", 3000, "send=x", "free")
    try:
        events = probe.events()
    finally:
        probe.kill()
    assert names(events)[-1] == "end"
    assert "close" not in names(events), "freeing the manager calls no handler"


def test_message_over_the_limit_is_dropped_and_the_next_one_arrives(hall):
    probe = Probe(f"ws://localhost:{hall.port}/websocket/u5", 8000, "wait_close=7000")
    try:
        hall.wait_connected()
        hall.send("z" * (1 << 20) + "!")   # one byte over the client's limit
        hall.send("after")
        time.sleep(3)
        hall.close()
        events = probe.events()
    finally:
        probe.kill()
    assert [e["text"] for e in events if e["ev"] == "message"] == ["after"]
    assert names(events).count("close") == 1
