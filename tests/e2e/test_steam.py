"""The Steam mode ("storefront_shell.exe") with the stand-in store bridge: the
bridge's load and initialisation, the identity the game receives in its
address (also when the bridge is missing or reports an error), and the web
game's page in a game shell window."""
import json
import shutil
import time
from urllib.parse import parse_qs, urlsplit

import pytest

import harness
from test_browser_host import GameRun, page, sample_skin  # noqa: F401 (fixture)

BRIDGE_DIR = harness.BIN / "libs" / "steam"
IDENTITY = {"userid": "76561190000000001", "token": "steam-token-1"}


def install_bridge(app, control=""):
    """Copies the stand-in bridge (and the runtime beside it) into the launcher
    folder; returns the folder that gets its trace."""
    dest = app.root / "libs" / "steam"
    dest.mkdir(parents=True, exist_ok=True)
    for name in ("storebridge.dll", "bridge_runtime.dll"):
        shutil.copy2(BRIDGE_DIR / name, dest / name)
    (dest / "storebridge.control").write_text(control, encoding="utf-8")
    return dest


def bridge_trace(folder):
    path = folder / "storebridge.trace"
    return harness.json_lines(path.read_text("utf-8")) if path.exists() else []


@pytest.mark.parametrize("bridge, control, errcode, errmsg, username", [
    (True, "", 0, "", IDENTITY["userid"]),
    (True, 'reply={"error": "store offline", "userid": "u7"}', -1, "store offline", "u7"),
    (False, "", -1, "load steam dll failed, errorcode:126", ""),
])
def test_web_game_gets_the_bridge_identity_in_its_page_address(make_launcher, http_server, sample_skin, bridge,
                                                                 control, errcode, errmsg, username):
    app = make_launcher(exe_name="storefront_shell.exe")
    folder = install_bridge(app, control) if bridge else None
    main = page(http_server, "main.html")
    started = int(time.time())
    run = GameRun(app, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal-tabs"},
                  platform="steam", local_game="app_id=480\n", game={"cdn_url": "http://cdn.example/g"})
    shell = run.wait_shell()
    (init,) = run.wait_trace("browser_init")
    url = urlsplit(init["url"])
    assert f"{url.scheme}://{url.netloc}{url.path}" == main
    query = parse_qs(url.query)
    assert query["zysdkcfgurl"] == [http_server.base()]
    assert query["cdn_url"] == ["http://cdn.example/g"]
    assert len(query["cmd_pipe_key"][0]) == 32
    assert url.query.startswith("plat_params=")
    params = json.loads(query["plat_params"][0])
    assert sorted(params) == ["errcode", "errmsg", "logintime", "oriserverid", "platform", "server_id", "token",
                              "username"]
    assert params["errcode"] == errcode and params["errmsg"] == errmsg
    assert params["username"] == username
    assert params["platform"] == "steam" and params["server_id"] == 0 and params["oriserverid"] == 0
    assert started - 5 <= params["logintime"] <= int(time.time()) + 5

    log = run.log()
    lines = ["start load steam dll", "end load steam dll", "steam_init .. 1", "steam_init .. 2", "steam_init .. 3"]
    assert [log.find(line) for line in lines] == sorted(log.find(line) for line in lines)
    assert -1 not in [log.find(line) for line in lines]
    if bridge:
        trace = bridge_trace(folder)
        (steam_init,) = [e for e in trace if e["ev"] == "steam_init"]
        assert (steam_init["app_id"], steam_init["is_web_game"], steam_init["buf_size"]) == (480, 1, 8192)
        harness.wait_until(lambda: any(e["ev"] == "steam_update" for e in bridge_trace(folder)), 30, 0.3,
                           "the bridge pumped")
    else:
        assert log.index("load steam dll failed, errorcode:126") < log.index("end load steam dll")

    run.probe.close(shell["hwnd"])
    assert run.exit_code() == 0


PAY_STATUS = '{"cmd": "steam_pay_status", "status": 5}'
ON_PAY = '{"authorized": true, "cmd": "on_steam_pay", "errcode": 0, "errmsg": "", "order_id": "o1"}'


def client_game_run(make_launcher, server, skin, pkg_path, script="", control="", **start):
    """A Steam client game: the fake game as res/<pkg_path>, its script beside it;
    start: env and stderr for the launcher's process."""
    app = make_launcher(exe_name="storefront_shell.exe")
    folder = install_bridge(app, control)
    res = app.root / "res"
    res.mkdir(parents=True, exist_ok=True)
    shutil.copy2(harness.BIN / "fake_game.exe", res / "fake_game.exe")
    (res / "fake_game.script").write_text(script, encoding="utf-8")
    run = GameRun(app, server, skin, {"main_page_url": page(server, "main.html")}, game_type="pc", library=False,
                  platform="steam", local_game="app_id=480\n", game={"pkg_path": pkg_path}, **start)
    return run, folder, res / "fake_game.record"


def game_record(path):
    return harness.json_lines(path.read_text("utf-8", "replace")) if path.exists() else []


def test_client_game_starts_and_trades_payments_with_the_bridge(make_launcher, http_server, sample_skin):
    # The game reports a payment status; the bridge answers with a purchase
    # from a thread of its own, which reaches the game over the pipe.
    run, folder, record = client_game_run(make_launcher, http_server, sample_skin, "fake_game.exe",
                                          script=f"send {PAY_STATUS}\n", control="on_status=o1,1,200\n")
    recv = harness.wait_until(lambda: [e for e in game_record(record) if e["event"] == "recv"], 120, 0.3,
                              "the purchase at the game")
    assert [e["text"] for e in recv] == [ON_PAY]
    trace = bridge_trace(folder)
    assert [e["status"] for e in trace if e["ev"] == "steam_pay_status"] == [5]
    (pay,) = [e for e in trace if e["ev"] == "pay"]
    assert pay["from"] == "thread" and pay["order"] == "o1"
    (steam_init,) = [e for e in trace if e["ev"] == "steam_init"]
    assert steam_init["is_web_game"] == 0

    (start,) = [e for e in game_record(record) if e["event"] == "start"]
    assert start["cmdline"].startswith("plat_params=")
    params = json.loads(parse_qs(start["cmdline"])["plat_params"][0])
    assert params["username"] == IDENTITY["userid"] and params["errcode"] == 0
    assert f"&zysdkcfgurl={http_server.base()}&cmd_pipe_key={start['key']}" in start["cmdline"]
    log = run.log()
    assert "launch_game, path:" in log and "res\\fake_game.exe" in log
    assert log.index("launch_game, rt:1") < log.index("launch_game end")

    # The run lasts as long as the game.
    (window,) = [e for e in game_record(record) if e["event"] == "window"]
    assert run.proc.poll() is None
    run.probe.close(window["hwnd"])
    assert run.exit_code(timeout=60) == 0
    assert "游戏进程已退出，退出微端" in run.log()


def test_client_game_folder_instead_of_an_executable_fails_the_launch(make_launcher, http_server, sample_skin):
    run, _, record = client_game_run(make_launcher, http_server, sample_skin, "")
    box = run.probe.wait_message_box(timeout=120)
    assert (box["caption"], box["text"]) == ("错误提示", "启动游戏失败！")
    log = run.log()
    assert "launch_game, rt:0" in log and "game executable is a folder" in log
    assert not record.exists()
    run.probe.press("OK")
    assert run.exit_code(timeout=30) == 0


def crash_reporting():
    """Wine's fault messages kept on stderr; no debugger is started for a crash."""
    return {"WINEDEBUG": "-all,err+seh", "WINEDLLOVERRIDES": harness.wine_env()["WINEDLLOVERRIDES"] + ";winedbg.exe=d"}


def test_run_ends_without_a_crash_while_the_bridges_worker_runs(make_launcher, http_server, sample_skin, tmp_path):
    # A worker of the bridge's own, holding no reference to its library, runs
    # in the bridge's code until the process ends; the game ends by itself.
    stderr = tmp_path / "launcher.stderr"
    run, folder, record = client_game_run(make_launcher, http_server, sample_skin, "fake_game.exe",
                                          script="sleep 500\nexit\n", control="pin=0\nworker=20\n",
                                          env=crash_reporting(), stderr=stderr)

    def errors():
        return stderr.read_text("utf-8", "replace") if stderr.exists() else ""
    harness.wait_until(lambda: run.proc.poll() is not None or "Unhandled" in errors(), 180, 0.3, "the run's end")
    assert "Unhandled" not in errors() and "page fault" not in errors(), errors()
    assert run.exit_code(timeout=60) == 0
    assert [e["why"] for e in game_record(record) if e["event"] == "exit"] == ["script"]
    assert "游戏进程已退出，退出微端" in run.log()
    # The worker was still going when the process ended.
    names = [e["ev"] for e in bridge_trace(folder)]
    assert names[-2:] == ["tick", "detach"], names[-5:]
