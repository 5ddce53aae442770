"""The 2144 and Xunwan platforms under the plain launcher, chosen by the
server's [game] define_platform: the 2144 host window's WM_COPYDATA records
(the stand-in host program records them), the page address, the loading
window the platforms keep hidden, the end of the run when the game window
closes, and a hung host that must not hold the launcher."""
import os
import signal
import subprocess
from urllib.parse import quote

import pytest

import harness
from game_site import GameSite, config_ini
from test_browser_host import GameRun, events, page, sample_skin  # noqa: F401 (fixture)

CLASS = "Launcher_RuZevod"


def win_path(path):
    return "Z:" + str(path.resolve()).replace("/", "\\")


class HostProgram:
    """The stand-in 2144 host window in a process of its own."""

    def __init__(self, folder, hung_ms=None):
        folder.mkdir(parents=True, exist_ok=True)
        self.hwnd_file = folder / "hwnd.txt"
        self.record = folder / "record.jsonl"
        args = [f"--hwnd-file={win_path(self.hwnd_file)}", f"--record={win_path(self.record)}"]
        if hung_ms:
            args.append(f"--hung={hung_ms}")
        self.proc = subprocess.Popen(["wine", str(harness.BIN / "p2144_host.exe"), *args], env=harness.wine_env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.hwnd = int(harness.wait_until(lambda: self.hwnd_file.exists() and self.hwnd_file.read_text().strip(),
                                           60, 0.2, "the host window"))

    def lines(self):
        return harness.json_lines(self.record.read_text("utf-8")) if self.record.exists() else []

    def messages(self):
        return [m for m in self.lines() if "event" not in m]

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)


@pytest.fixture
def host_program(tmp_path):
    hosts = []

    def make(**kw):
        hosts.append(HostProgram(tmp_path / f"host{len(hosts)}", **kw))
        return hosts[-1]
    yield make
    for h in hosts:
        h.stop()


def game_window_run(launcher, server, skin, define_platform, args):
    """A run whose main page opens the game page (recorded as the game window by
    the new-window filter) and then closes itself: the game window is gone
    while the shell window stays with the game page's tab."""
    game = page(server, "game.html", title="game")
    main = page(server, "main.html", open=game, open_after=100, close=1500)
    run = GameRun(launcher, server, skin, {"main_page_url": main, "shell_type": "normal-tabs",
                                           "jump_game_url": "/game.html"},
                  game={"define_platform": define_platform}, args=args)
    return run, main


def test_2144_host_gets_the_token_and_the_exit_and_the_run_ends_with_the_game_window(
        launcher, http_server, sample_skin, host_program):
    host = host_program()
    run, main = game_window_run(launcher, http_server, sample_skin, "ERYISISI",
                                [f"--winid={host.hwnd}", "--token=tk2144", "--source=web", "--fcext=e1"])
    shell = run.wait_shell()
    (init,) = run.wait_trace("browser_init")
    assert init["url"] == main + "&token=tk2144&source=web&fcext=e1"

    # The closed game window tells the host and ends the run.
    assert run.exit_code(timeout=60) == 0
    hello, *exits = host.messages()
    assert hello == {"code": 2, "cb": 1032, "wparam": 0, "rec_code": 2, "text": "tk2144", "units": 6,
                     "last_unit": ord("4"), "tail_zero": True, "length": 6}
    assert exits and all(m["code"] == 1 and m["rec_code"] == 1 and m["text"] == "1" and m["length"] == 1
                         for m in exits)
    assert exits[0]["wparam"] == shell["hwnd"], "sent from the game's window"
    assert "get noicon: 0" in run.log()


@pytest.mark.parametrize("define_platform", ["ERYISISI", "eryisisi"])
def test_without_a_host_window_a_closed_game_window_does_not_end_the_run(launcher, http_server, sample_skin,
                                                                           define_platform):
    # Also: define_platform in other letter case is the plain launcher.
    run, main = game_window_run(launcher, http_server, sample_skin, define_platform, ["--token=t9"])
    run.wait_shell()
    closed = run.wait_trace("on_window_closed", timeout=60)
    assert closed
    (init,) = events(run.trace(), "browser_init")
    assert init["url"] == (main + "&token=t9" if define_platform == "ERYISISI" else main)
    assert run.proc.poll() is None
    assert ("get noicon: 0" in run.log()) == (define_platform == "ERYISISI")


def loading_window_shown(launcher):
    return [w for w in launcher.probe().top_windows(CLASS) if w["visible"]]


@pytest.mark.parametrize("define_platform, args, hidden, log_line", [
    ("ERYISISI", ["--source=FC"], True, "get noicon: 1"),
    ("ERYISISI", ["--source=web"], False, "get noicon: 0"),
    ("XUNWAN", ["org_cmd=" + quote('login_url="http://xw.example/login?a=1" referfrom=s1', safe="")], True,
     "login_url is empty: 0"),
    ("XUNWAN", ["referfrom=s1"], False, "login_url is empty: 1"),
])
def test_platform_keeps_the_loading_window_hidden(launcher, http_server, define_platform, args, hidden, log_line):
    # The default site publishes a newer, slow game package: the chain sits in
    # its download with the loading window up, unless the platform hides it.
    site = GameSite(http_server)
    site.platform_ini["game"]["define_platform"] = define_platform
    launcher.set_strings(s106=http_server.base())
    launcher.write("config.ini", config_ini())
    proc = launcher.start(*args)
    log = lambda: (launcher.root / "log" / "shell.log").read_text("utf-8", "replace")  # noqa: E731
    harness.wait_until(lambda: (launcher.root / "log" / "shell.log").exists() and "/pkg/game.zip" in log(), 90, 0.3,
                       "the package download")
    assert log_line in log()
    if hidden:
        assert not loading_window_shown(launcher)
    else:
        harness.wait_until(lambda: loading_window_shown(launcher), 30, 0.3, "the loading window")
    assert proc.poll() is None
    launcher.stop_all()


def test_xunwan_login_ends_the_run_with_the_game_window(launcher, http_server, sample_skin):
    cmd = 'login_url="http://xw.example/login?a=1&b=2" referfrom=site'
    run, main = game_window_run(launcher, http_server, sample_skin, "XUNWAN",
                                ["org_cmd=" + quote(cmd, safe="")])
    run.wait_shell()
    (init,) = run.wait_trace("browser_init")
    assert init["url"] == main, "the login address does not change the page"
    assert run.exit_code(timeout=60) == 0
    assert "login_url is empty: 0" in run.log()


def test_hung_host_window_does_not_hold_the_launcher(launcher, http_server, sample_skin, host_program):
    host = host_program(hung_ms=600000)
    harness.wait_until(lambda: any(m.get("event") == "hung" for m in host.lines()), 30, 0.2, "the host hung")
    main = page(http_server, "main.html", title="main")
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal-tabs"},
                  game={"define_platform": "ERYISISI"}, args=[f"--winid={host.hwnd}", "--token=tk"])
    shell = run.wait_shell(timeout=90)
    assert "did not take message 2" in run.log()
    run.probe.close(shell["hwnd"])
    assert run.exit_code(timeout=60) == 0
    assert not host.messages()
