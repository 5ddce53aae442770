"""Started as hallgame_shell.exe the launcher binds to the QQ Game hall: a
WebSocket to the hall stand-in, the game started from its executable in the
package, boss key and bring-to-top, the game's payments forwarded, the exit
message, and the refusals."""
import json
import re
import sys
import time
from pathlib import Path

import pytest

import harness
from client_game import (busy_game_script, client_game_site, game_args, game_probe, log_text, prepare, qos_data,
                         record, still_stalled, wait_log, wait_record)
from servers import free_port

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "stand_ins" / "qq_hall"))
from hall import Hall, RawHall, frame  # noqa: E402

EXE = "hallgame_shell.exe"
OPENID = "OPEN1D"
PAYS = ['{"cmd":"pay","param":"order=1&amount=6"}', '{"cmd":"buy_vip","param":"vip=\u6708"}',
        '{ "cmd" : "pay", "param" : "order=2" }']


@pytest.fixture
def hall():
    h = Hall()
    yield h
    h.stop()


def start(make_launcher, server, port):
    launcher = prepare(make_launcher("hall", EXE), server)
    cmd = f"id={OPENID} key=KEY9 port={port} pfkey=PFK"
    return launcher, launcher.start(*cmd.split(" ")), cmd


def game_window(launcher, timeout=60):
    return game_probe(launcher).wait_window("fake_game_wnd", timeout=timeout)


def test_hall_run_end_to_end(make_launcher, http_server, hall):
    script = "sleep 300\n" + "".join(f"send {p}\n" for p in PAYS) + "send not json\n"
    client_game_site(http_server, "qqgame", script)
    launcher, proc, cmd = start(make_launcher, http_server, hall.port)

    hall.wait_connected(90)
    assert hall.paths == [f"/websocket/{OPENID}"]
    started = wait_record(launcher, "start")[0]
    launched_at = time.monotonic()

    # The game got the hall's parameters; no cdn_url when it is empty.
    items, params = game_args(started["cmdline"])
    assert started["cmdline"].startswith("plat_params=")
    assert params == {"errcode": 0, "time": params["time"], "openid": OPENID, "openkey": "KEY9", "pf": "qqgame",
                      "platform": "qqgame", "pfkey": "PFK", "server_id": 0, "qq_cmd_pay": True, "oriserverid": 0,
                      "qq_box": False, "qq_raw_cmd": cmd}
    assert abs(params["time"] - time.time()) < 600
    assert items["zysdkcfgurl"] == http_server.base()
    assert "&cdn_url=" not in started["cmdline"]
    assert int(items["parentwnd"]) != 0
    assert len(items["cmd_pipe_key"]) == 32

    # Several pays in the pipe go to the hall in order, byte for byte.
    assert hall.wait_received(len(PAYS)) == PAYS
    assert "recv invalid json format cmd" in log_text(launcher)
    assert f"send pay cmd sent size:{len(PAYS[0].encode())}, data size:{len(PAYS[0].encode())}" in log_text(launcher)

    # Maximised about two seconds after the start.
    wnd = game_window(launcher)
    harness.wait_until(lambda: game_window(launcher)["style"] & 0x01000000, 30, 0.2, "maximised game window")
    assert time.monotonic() - launched_at > 1.0

    # Boss key hides and shows the game's window; bring to top is obeyed.
    hall.send('{"cmd":"boss_key","show":0}')
    wait_log(launcher, "boss_key cmd: showFlag=0")
    harness.wait_until(lambda: not game_window(launcher)["visible"], 20, 0.2, "hidden game window")
    hall.send('{"cmd":"boss_key","show":5}')
    wait_log(launcher, "boss_key cmd: showFlag=5")
    harness.wait_until(lambda: game_window(launcher)["visible"], 20, 0.2, "shown game window")
    hall.send('{"cmd":"bring_to_top"}')
    hall.send('{"cmd":"boss_key","show":"x"}')
    hall.send("[1, 2")
    hall.send("z" * 300000)
    wait_log(launcher, "MG_EV_WS_MSG, cmd:bring_to_top")
    wait_log(launcher, "解析QQ大厅ws的json数据失败")

    # QoS reports name the hall and the player.
    harness.wait_until(lambda: any("PLAT:qqgame" in d for d in qos_data(http_server)), 30, 0.3, "QoS")
    data = [d for d in qos_data(http_server) if "PLAT:qqgame" in d][-1]
    assert ";W:0;" in data and f";N:{OPENID};" in data

    # The game's end: the hall hears it, exactly in json11's form; the run ends.
    game_probe(launcher).close(wnd["hwnd"])
    assert hall.wait_received(len(PAYS) + 1)[-1] == '{"cmd": "game_exit"}'
    assert proc.wait(timeout=30) == 0
    assert "游戏进程已退出，退出微端" in log_text(launcher)


def test_boss_key_for_a_busy_game_holds_up_nothing(make_launcher, http_server, hall):
    # The game's window belongs to another process: hiding it while the game
    # pumps no messages must not wait for the game, so the pay the game writes
    # meanwhile reaches the hall while the game is still busy.
    client_game_site(http_server, "qqgame", busy_game_script(PAYS[0]))
    launcher, proc, _ = start(make_launcher, http_server, hall.port)
    hall.wait_connected(90)
    hwnd = wait_record(launcher, "window")[0]["hwnd"]
    wait_record(launcher, "stall")
    hall.send('{"cmd":"boss_key","show":0}')
    assert wait_record(launcher, "sent_waiting")[0]["ok"], "the hide reached the game's queue"
    assert hall.wait_received(1) == [PAYS[0]]
    assert still_stalled(launcher), "the pay waited until the game pumped messages again"
    text = log_text(launcher)
    assert text.index("boss_key cmd: showFlag=0") < text.index("send pay cmd sent size:")
    # Once the game pumps again the hide is done.
    wait_record(launcher, "stall_end")
    harness.wait_until(lambda: not game_window(launcher)["visible"], 20, 0.2, "hidden game window")
    game_probe(launcher).close(hwnd)
    assert proc.wait(timeout=30) == 0


def test_pays_wait_for_the_handshake_and_are_dropped_after_a_close(make_launcher, http_server):
    # The hall answers the upgrade only once the game is up: the game's pays
    # wait and then go, in order; after the hall closes, nothing is sent.
    script = "sleep 200\n" + "".join(f"send {p}\n" for p in PAYS[:2]) + "sleep 6000\nsend " + PAYS[2] + "\n"
    client_game_site(http_server, "qqgame", script)
    raw = RawHall(["read", "read", 1.0, frame(b"\x03\xe8", opcode=8), 5.0], hold_handshake=True)
    launcher, proc, _ = start(make_launcher, http_server, raw.port)
    try:
        wait_record(launcher, "sent")
        wait_log(launcher, "hall connection not open yet, pay cmd kept")
        raw.answer_handshake.set()
        harness.wait_until(lambda: len(raw.frames) >= 2, 30, 0.2, "the kept pays")
        assert [f[1].decode() for f in raw.frames] == PAYS[:2]
        wait_log(launcher, "QQ大厅ws断开连接: closed by the peer: code 1000", 30)
        wait_log(launcher, "hall connection not open, pay cmd dropped", 30)
        assert len(raw.frames) == 2
        # The game's end: no exit message over a closed connection; the run ends.
        game_probe(launcher).close(game_window(launcher)["hwnd"])
        assert proc.wait(timeout=30) == 0
        assert "SendExit" not in log_text(launcher)
    finally:
        raw.stop()


def test_pays_still_queued_when_the_hall_goes_are_logged_as_dropped(make_launcher, http_server):
    # The hall takes the upgrade, reads nothing and goes away: of the pays
    # logged as sent, those its socket had not taken yet are logged as
    # dropped, one line each, the last ones in order.
    pays = [json.dumps({"cmd": "pay", "param": f"order={i:02}&pad=" + "p" * 200000}) for i in range(30)]
    client_game_site(http_server, "qqgame", "sleep 200\n" + "".join(f"send {p}\n" for p in pays))
    raw = RawHall([2.0, "close"], hold_handshake=True)
    launcher, proc, _ = start(make_launcher, http_server, raw.port)
    try:
        harness.wait_until(lambda: log_text(launcher).count("pay cmd kept") == len(pays), 120, 0.3, "the kept pays")
        raw.answer_handshake.set()
        wait_log(launcher, "QQ大厅ws断开连接", 30)
        text = log_text(launcher)
        order = r'#\{"cmd": "pay", "param": "order=(\d+)'
        sent = re.findall(r"send pay cmd sent size:\d+, data size:\d+, data con: " + order, text)
        dropped = re.findall(r"hall connection closed, pay cmd dropped: " + order, text)
        assert sent == [f"{i:02}" for i in range(len(pays))]
        assert dropped, "queued pays are logged as dropped"
        assert text.count("hall connection closed, pay cmd dropped: ") == len(dropped), "each with its text"
        assert dropped == sent[-len(dropped):]
        game_probe(launcher).close(game_window(launcher)["hwnd"])
        assert proc.wait(timeout=30) == 0
    finally:
        raw.stop()


def test_hall_that_does_not_listen_ends_the_run(make_launcher, http_server):
    client_game_site(http_server, "qqgame", "")
    launcher, proc, _ = start(make_launcher, http_server, free_port())
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=90)
    assert (box["caption"], box["text"]) == ("错误提示", "连接大厅失败")
    assert "QQ大厅ws创建连接失败!" in log_text(launcher)
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert not record(launcher), "no game was started"


def test_pkg_path_naming_a_folder_is_a_clear_launch_failure(make_launcher, http_server, hall):
    client_game_site(http_server, "qqgame", "", pkg_path="game")
    launcher, proc, _ = start(make_launcher, http_server, hall.port)
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert (box["caption"], box["text"]) == ("错误提示", "启动游戏失败！")
    text = log_text(launcher)
    assert "game executable is a folder, not a program" in text and "[game] pkg_path" in text
    assert "启动游戏失败！lasterror:267" in text
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
