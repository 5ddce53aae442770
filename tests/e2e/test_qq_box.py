"""Started as hallbox_shell.exe the launcher binds to the QQ Game box through
its process-message library (our stand-in, over a loopback channel to a fake
box): the game started from its executable, the box's show, hide and
bring-to-top, the game's pays as messages 80 and 81, and the refusals."""
import shutil
import struct
import sys
from pathlib import Path

import pytest

import harness
from client_game import (busy_game_script, client_game_site, game_args, game_probe, log_text, prepare, qos_data,
                         record, still_stalled, wait_log, wait_record)
from servers import free_port

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "stand_ins" / "qq_box"))
from fake_box import FakeBox  # noqa: E402

EXE = "hallbox_shell.exe"
OPENID = "B0XID"
LIB = harness.BIN / "libs" / "qqgame" / "QQGameProcMsgHelper.dll"


@pytest.fixture
def box():
    b = FakeBox()
    yield b
    b.stop()


def start(make_launcher, server, channel, with_library=True, model_id=""):
    launcher = prepare(make_launcher("box", EXE), server)
    if with_library:
        (launcher.root / "libs" / "qqgame").mkdir(parents=True)
        shutil.copy2(LIB, launcher.root / "libs" / "qqgame" / LIB.name)
    cmd = f"ID={OPENID},Key=K1,pfkey=PF,ModelID={model_id},PROCPARA={channel}"
    return launcher, launcher.start(cmd), cmd


def game_window(launcher, timeout=60):
    return game_probe(launcher).wait_window("fake_game_wnd", timeout=timeout)


def test_box_run_end_to_end(make_launcher, http_server, box):
    big = "p" * 65536
    script = ("sleep 300\n"
              'send {"cmd":"pay","param":"order=1"}\n'
              'send {"cmd":"buy_vip","param":"vip=\u6708"}\n'
              f'send {{"cmd":"pay","param":"{big}"}}\n'
              f'send {{"cmd":"pay","param":"{big}q"}}\n'
              'send {"cmd":"pay","param":7}\n'
              "send nope\n")
    client_game_site(http_server, "qqgame", script)
    launcher, proc, cmd = start(make_launcher, http_server, str(box.port))

    box.wait_connected()
    started = wait_record(launcher, "start")[0]
    items, params = game_args(started["cmdline"])
    assert params["qq_box"] is True and params["openid"] == OPENID and params["openkey"] == "K1"
    assert params["pfkey"] == "PF" and params["qq_raw_cmd"] == cmd
    assert items["zysdkcfgurl"] == http_server.base()

    # Pays as 80 and buy_vip as 81, each len + 8 bytes; 65536 bytes of param
    # go, one more is refused.
    got = box.wait_received(4)
    assert [(c, i, n) for c, i, n, _ in got[:3]] == [(15, 80, 7), (8 + 7, 81, 7), (65544, 80, 65536)]
    assert got[0][3] == b"order=1" and got[1][3] == "vip=\u6708".encode()
    assert got[2][3] == big.encode()
    assert got[3][1:3] == (80, 0), "a param that is not text is sent empty"
    wait_log(launcher, "pay error: param.size() > MAX_PROCMSG_DATABUF_LEN, param.size=65537")
    assert "recv invalid json format cmd" in log_text(launcher)
    assert log_text(launcher).count("qq pipe send pay cmd") == 4

    # The box's messages, and ones that lie about their length.
    wnd = game_window(launcher)
    harness.wait_until(lambda: game_window(launcher)["style"] & 0x01000000, 30, 0.2, "maximised game window")
    box.send(3, struct.pack("<i", 0))
    harness.wait_until(lambda: not game_window(launcher)["visible"], 20, 0.2, "hidden game window")
    box.send(3, struct.pack("<i", 0), length=-1)
    box.send(3, b"\x01\x00", length=2)
    box.send(3, struct.pack("<i", 1), length=70000)
    box.send(6, "para\u6587".encode() + b"TRAILING", length=len("para\u6587".encode()))
    box.send(3, struct.pack("<i", 7))
    harness.wait_until(lambda: game_window(launcher)["visible"], 20, 0.2, "shown game window")
    box.send(4)
    box.send(11)
    box.send(12)
    box.send(99, b"x")
    wait_log(launcher, "Receive msg  SC_RESPONSE_NEWCONN_RUFUSE，拒绝新连接")
    text = log_text(launcher)
    assert "Receive msg SC_WND_BRINGTOP" in text
    assert "Receive msg  SC_RESPONSE_NEWCONN，不应该收到该消息" in text
    assert "Receive msg SC_HALL_CMDPARA ：para\u6587\n" in text or "Receive msg SC_HALL_CMDPARA ：para\u6587\r\n" in text
    assert "TRAILING" not in text
    assert "box message 3 refused: len -1 out of range" in text
    assert "box message 3 refused: len 70000 out of range" in text
    assert "box message 3 refused: len 2, an int32 is needed" in text
    assert "Connect Succ" in text

    harness.wait_until(lambda: any("PLAT:qqgame" in d for d in qos_data(http_server)), 30, 0.3, "QoS")
    data = [d for d in qos_data(http_server) if "PLAT:qqgame" in d][-1]
    assert ";W:0;" in data and f";N:{OPENID};" in data

    game_probe(launcher).close(wnd["hwnd"])
    assert proc.wait(timeout=30) == 0
    assert "游戏进程已退出，退出微端" in log_text(launcher)


def test_box_hide_for_a_busy_game_holds_up_nothing(make_launcher, http_server, box):
    # The game's window belongs to another process: hiding it while the game
    # pumps no messages must not wait for the game, so the pay the game writes
    # meanwhile reaches the box while the game is still busy.
    client_game_site(http_server, "qqgame", busy_game_script('{"cmd":"pay","param":"order=9"}'))
    launcher, proc, _ = start(make_launcher, http_server, str(box.port))
    box.wait_connected()
    hwnd = wait_record(launcher, "window")[0]["hwnd"]
    wait_record(launcher, "stall")
    box.send(3, struct.pack("<i", 0))
    assert wait_record(launcher, "sent_waiting")[0]["ok"], "the hide reached the game's queue"
    assert [(i, d) for _, i, _, d in box.wait_received(1)] == [(80, b"order=9")]
    assert still_stalled(launcher), "the pay waited until the game pumped messages again"
    # Once the game pumps again the hide is done.
    wait_record(launcher, "stall_end")
    harness.wait_until(lambda: not game_window(launcher)["visible"], 20, 0.2, "hidden game window")
    game_probe(launcher).close(hwnd)
    assert proc.wait(timeout=30) == 0


@pytest.mark.parametrize("case", ["no library", "channel does not answer"])
def test_box_that_cannot_be_reached_ends_the_run(make_launcher, http_server, case):
    client_game_site(http_server, "qqgame", "")
    launcher, proc, _ = start(make_launcher, http_server, str(free_port()), with_library=case != "no library")
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=90)
    assert (box["caption"], box["text"]) == ("错误提示", "连接大厅失败")
    text = log_text(launcher)
    if case == "no library":
        assert "创建管道失败！" in text
    else:
        assert "qq管道连接失败！" in text and "ConnectFailed" in text
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert not record(launcher), "no game was started"
