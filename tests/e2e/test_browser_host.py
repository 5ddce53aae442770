"""The browser host library under the real executable, with the stand-in
library: the browser sub-process path, and the game page in a game shell
window opened by the plain launcher (flavour, tabs and popups, the new-window
filter, close modes, the quit hand-over, missing library or skin, the
maximised window's picture)."""
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import parse_qs, quote, urlsplit

import pytest

import harness
from game_site import PKG_PATH, PLATFORM, GameSite, config_ini
from servers import Route

REPO = Path(__file__).resolve().parents[2]
GAME_NAME = "演示游戏"

STAND_IN = {
    None: {"cef": harness.BIN / "libs" / "cef" / "webhost_cef.dll", "ie": harness.BIN / "libs" / "ie" / "webhost_ie.dll"},
    "no_init": {"cef": harness.BIN / "stand_ins" / "webhost" / "no_init" / "webhost_cef.dll"},
    "no_other_run": {"cef": harness.BIN / "stand_ins" / "webhost" / "no_other_run" / "webhost_cef.dll"},
    "no_open_ex": {"cef": harness.BIN / "stand_ins" / "webhost" / "no_open_ex" / "webhost_cef.dll"},
}


def install_webhost(app, flavour="cef", variant=None):
    """Copies the stand-in into the launcher folder; returns its trace file."""
    dest = app.root / "libs" / flavour / f"webhost_{flavour}.dll"
    dest.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(STAND_IN[variant][flavour], dest)
    return dest.parent / "webhost_trace.jsonl"


def read_trace(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text("utf-8", "replace").splitlines() if line.strip()]


def events(trace, name):
    return [e for e in trace if e["ev"] == name]


@pytest.mark.parametrize("args, code", [
    (["--no-sandbox", "--webhost-exit=42"], 42),
    (["--type=gpu-process", "--no-sandbox", "--webhost-exit=-7"], -7),
    (["--no-sandbox"], 0),
])
def test_subprocess_returns_the_librarys_code(launcher, args, code):
    trace_file = install_webhost(launcher)
    install_webhost(launcher, "ie")  # present, but a sub-process always takes the Chromium flavour
    assert launcher.run_exit_code(*args) == code

    trace = read_trace(trace_file)
    assert [e["ev"] for e in trace] == ["browser_other_run", "browser_release_ex"]
    assert trace[0]["flavour"] == "cef"
    # The wrapper releases a library it never started: an unknown user pointer.
    assert trace[1]["known_user"] is False
    assert not (launcher.root / "libs" / "ie" / "webhost_trace.jsonl").exists()
    assert not (launcher.root / "log").exists(), "no log in the sub-process path"
    assert not list(launcher.root.glob("*.log"))


def test_subprocess_without_the_export_exits_minus_one(launcher):
    trace_file = install_webhost(launcher, variant="no_other_run")
    assert launcher.run_exit_code("--no-sandbox", "--webhost-exit=42") == -1
    assert [e["ev"] for e in read_trace(trace_file)] == ["browser_release_ex"]


# -- the game page in a shell window -------------------------------------------

SHELL_SKIN_FILES = ("shell_ui.json", "shell_ui_sprites.json", "shell_ui_sprites.png", "icon.ico", "small_icon.ico")


@pytest.fixture(scope="session")
def sample_skin(tmp_path_factory):
    out = tmp_path_factory.mktemp("skin")
    subprocess.run([sys.executable, str(REPO / "tools" / "make_skin.py"), str(out)], check=True, timeout=300,
                   stdin=subprocess.DEVNULL)
    return out


def page(server, name, **directives):
    """An address on the test server (never fetched: the stand-in only shows it)."""
    query = "&".join(f"{k}={quote(str(v), safe='')}" for k, v in directives.items())
    return server.url(f"/{name}") + (f"?{query}" if query else "")


class GameRun:
    """A plain launcher that reaches its launch step at once: the local game
    package is current, and the shell skin is the sample skin."""

    def __init__(self, launcher, server, skin, shell, game_type="", flavour="cef", library=True, shell_skin=True,
                 args=(), game=None, platform=PLATFORM, local_game="", variant=None, env=None, stderr=None):
        self.launcher = launcher
        self.server = server
        site = GameSite(server, platform_ini={"game": {"pkg_ver": "1", "pkg_url": server.url(PKG_PATH),
                                                       "game_type": game_type, **(game or {})}},
                        platform=platform)
        site.shell_ini = {"shell": {"shell_ver": "1", **shell}}
        for name in SHELL_SKIN_FILES:
            site.skin[name] = (skin / name).read_bytes()
            server.routes[f"/skin/v{site.skin_version}/{name}"] = Route(body=site.skin[name])
        if not shell_skin:
            for key in ("shell_ui_cfg", "shell_ui_sprites"):
                del site.game_ini["shell-skin"][key]
        launcher.set_strings(s106=server.base())
        text = config_ini(name=GAME_NAME, extra="[web]\nreg_plugin_privileges=admin\n")
        launcher.write("config.ini", text.replace("[game]\n", f"[game]\npkg_ver=1\n{local_game}", 1))
        self.trace_file = install_webhost(launcher, flavour, variant) if library else None
        self.probe = launcher.probe()
        self.proc = launcher.start(*args, env=env, stderr=stderr)

    def trace(self):
        return read_trace(self.trace_file) if self.trace_file else []

    def windows(self, cls):
        return [w for w in self.probe.windows() if w["class"] == cls]

    def shells(self, visible=None):
        return [w for w in self.probe.top_windows("ruzevod_parent_wnd") if visible is None or w["visible"] == visible]

    def hosts(self):
        return self.windows("ruzevod_host_wnd")

    def wait_shell(self, timeout=120):
        return self.probe.wait_window("ruzevod_parent_wnd", timeout=timeout, visible=True)

    def wait_hosts(self, n, timeout=30):
        return harness.wait_until(lambda: len(self.hosts()) == n and self.hosts(), timeout, 0.3, f"{n} host windows")

    def wait_trace(self, name, n=1, timeout=30):
        return harness.wait_until(lambda: len(events(self.trace(), name)) >= n and events(self.trace(), name),
                                  timeout, 0.3, f"{n} trace events {name}")

    def exit_code(self, timeout=60):
        return harness.exit_code_of(self.proc, timeout)

    def log(self):
        path = self.launcher.root / "log" / "shell.log"
        return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


@pytest.mark.parametrize("game_type, flavour", [("", "cef"), ("pc-ie", "ie")])
def test_game_page_opens_in_a_shell_window_of_the_games_flavour(launcher, http_server, sample_skin, game_type,
                                                                   flavour):
    main = page(http_server, "main.html", title="主页 main")
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal-tabs"},
                  game_type=game_type, flavour=flavour)
    shell = run.wait_shell()
    assert shell["title"] == GAME_NAME
    assert shell["exstyle"] & 0x00080000, "layered"
    (host,) = run.wait_hosts(1)
    assert host["owner"] == shell["hwnd"] or host["parent"] == shell["hwnd"]
    other = "ie" if flavour == "cef" else "cef"
    assert not (launcher.root / "libs" / other / "webhost_trace.jsonl").exists()
    (init,) = events(run.trace(), "browser_init")
    assert init["flavour"] == flavour
    assert init["url"] == main
    assert init["parent"] == shell["hwnd"]
    assert f"main_page_url: {main}" in run.log()
    run.wait_trace("on_title")
    # The loading window has made way for the game.
    assert not [w for w in run.probe.top_windows("Launcher_RuZevod") if w["visible"]]

    run.probe.close(shell["hwnd"])
    assert run.exit_code() == 0
    assert len(events(run.trace(), "browser_release_ex")) == 1


def test_maximised_shell_window_stays_maximised_and_is_painted_whole(launcher, http_server, sample_skin):
    _, _, before = harness.screen()
    run = GameRun(launcher, http_server, sample_skin,
                  {"main_page_url": page(http_server, "main.html", title="main"), "shell_type": "normal-tabs"})
    hwnd = run.wait_shell()["hwnd"]
    run.wait_trace("on_title")
    time.sleep(1)  # what would take the maximised size back does so within moments
    (shell,) = [w for w in run.shells(visible=True) if w["hwnd"] == hwnd]
    assert shell["zoomed"]
    width, height, after = harness.screen()
    left, top, right, bottom = shell["rect"]
    assert left <= 0 and top <= 0 and right >= width and bottom >= height, shell["rect"]

    # The layered picture is as large as the window: the screen's far corner shows it.
    def changed(x0, y0, size=32):
        pixels = [(y * width + x) * 3 for y in range(y0, y0 + size) for x in range(x0, x0 + size)]
        return sum(before[p:p + 3] != after[p:p + 3] for p in pixels) / len(pixels)

    assert changed(width - 40, height - 40) > 0.9
    assert changed(8, 8) > 0.9
    run.probe.close(hwnd)
    assert run.exit_code() == 0


@pytest.mark.parametrize("closecb", ["sync", "later"])
def test_closing_the_last_tab_ends_the_run_with_zero(launcher, http_server, sample_skin, closecb):
    second = page(http_server, "second.html", title="second")
    main = page(http_server, "main.html", open=second, open_after=100, closecb=closecb)
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal-tabs"})
    shell = run.wait_shell()
    run.wait_hosts(2)
    assert len(run.shells()) == 1
    run.probe.close(shell["hwnd"])
    assert run.exit_code() == 0
    closed = events(run.trace(), "on_window_closed")
    assert len(closed) == 2
    assert {e["wnd"] for e in closed} == {e["wnd"] for e in events(run.trace(), "create_window_done")}
    assert [e["mode"] for e in events(run.trace(), "close")] == [closecb, closecb]


@pytest.mark.parametrize("shell_type, shells", [("normal-tabs", 1), ("normal", 2), ("", 2)])
def test_new_window_becomes_a_tab_or_a_popup(launcher, http_server, sample_skin, shell_type, shells):
    main = page(http_server, "main.html", open=page(http_server, "popup.html", title="popup"), open_after=100)
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": shell_type})
    run.wait_shell()
    hosts = run.wait_hosts(2)
    found = harness.wait_until(lambda: len(run.shells(visible=True)) == shells and run.shells(visible=True), 30,
                               0.3, f"{shells} shell windows")
    assert all(w["title"] == GAME_NAME for w in found)
    containers = {h["owner"] or h["parent"] for h in hosts}
    assert containers == {w["hwnd"] for w in found}


@pytest.mark.parametrize("shell_type", ["fixed", "normal-tabs"])
def test_accepted_token_opens_the_game_page_directly(launcher, http_server, sample_skin, shell_type):
    main = page(http_server, "main.html", title="main")
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": shell_type},
                  args=["token=tk42"])
    (opened,) = run.wait_trace("browser_window_open_ex", timeout=120)
    url = urlsplit(opened["url"])
    assert f"{url.scheme}://{url.netloc}{url.path}" == http_server.url("/web/game.html")
    assert url.query.startswith("gameid=1001&plat_params=") and url.query.endswith("&project_code=demo")
    params = json.loads(parse_qs(url.query)["plat_params"][0])
    assert params["uid"] == "tk42" and params["from_zytoken_login"] is True
    assert f"direct game url: {opened['url']}" in run.log()

    # The main page stays in a hidden main window; the game shows in a window of its own.
    (init,) = events(run.trace(), "browser_init")
    assert init["url"] == main
    game = run.wait_hosts(2)
    game_host = [h for h in game if h["hwnd"] == events(run.trace(), "create_window_done")[1]["wnd"]][0]
    assert game_host["visible"]
    shells = run.shells()
    assert [w["visible"] for w in shells if w["hwnd"] == init["parent"]] == [False]
    assert [w for w in shells if w["visible"] and w["hwnd"] == (game_host["owner"] or game_host["parent"])]


@pytest.mark.parametrize("library, variant, directives", [
    (False, None, {}),                  # no library at all
    (True, "no_open_ex", {}),           # a library without browser_window_open_ex
    (True, None, {"open_ex": "none"}),  # the call makes no window
])
def test_direct_mode_without_a_game_page_shows_the_main_window(launcher, http_server, sample_skin, library, variant,
                                                               directives):
    main = page(http_server, "main.html", title="main", **directives)
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal"},
                  library=library, variant=variant, args=["token=tk42"])
    # Never a process that holds the single-instance guard with nothing on the screen.
    harness.wait_until(lambda: "the game page did not open" in run.log(), 180, 0.3, "the main page instead")
    assert "direct game url: " in run.log()
    shell = run.wait_shell()
    assert shell["title"] == GAME_NAME
    assert not [w for w in run.probe.top_windows("Launcher_RuZevod") if w["visible"]]
    assert run.proc.poll() is None
    run.probe.close(shell["hwnd"])
    assert run.exit_code() == 0


def test_quit_hands_the_thread_over_and_exits_with_its_code(launcher, http_server, sample_skin):
    main = page(http_server, "main.html", quit=7, quit_after=500)
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal-tabs"})
    assert run.exit_code(timeout=180) == 7
    trace = run.trace()
    assert len(events(trace, "on_quit")) == 1
    assert len(events(trace, "quit_fn")) == 1
    (release,) = events(trace, "browser_release_ex")
    assert release["known_user"] is True


def test_fixed_main_window_passes_the_game_to_the_tab_window(launcher, http_server, sample_skin):
    game = page(http_server, "game.html", title="the game")
    main = page(http_server, "main.html", open=game, open_after=300)
    run = GameRun(launcher, http_server, sample_skin,
                  {"main_page_url": main, "shell_type": "fixed", "jump_game_url": "/game.html"})
    # The main window by its handle: it may already have made way for the tab window.
    (init,) = run.wait_trace("browser_init", timeout=120)
    main_shell = harness.wait_until(lambda: [w for w in run.shells() if w["hwnd"] == init["parent"]], 30, 0.3,
                                    "the main window")[0]
    assert not main_shell["style"] & 0x00C00000, "no caption"
    (done,) = run.wait_trace("on_new_window_done")
    assert len(events(run.trace(), "browser_window_open_ex")) == 1
    assert done["handled"] is True
    tab_window = harness.wait_until(
        lambda: [w for w in run.shells(visible=True) if w["hwnd"] != main_shell["hwnd"]], 30, 0.3, "the tab window")[0]
    harness.wait_until(lambda: not [w for w in run.shells(visible=True) if w["hwnd"] == main_shell["hwnd"]], 30, 0.3,
                       "the main window hidden")
    game_host = [e for e in events(run.trace(), "create_window_done") if e["url"] == game][0]
    assert [h for h in run.hosts() if h["hwnd"] == game_host["wnd"]][0]["owner"] in (tab_window["hwnd"], 0)

    # Closing the tab window brings the main window back.
    run.probe.close(tab_window["hwnd"])
    harness.wait_until(lambda: [w for w in run.shells(visible=True) if w["hwnd"] == main_shell["hwnd"]], 30, 0.3,
                       "the main window shown again")
    assert run.proc.poll() is None


def test_prompt_close_asks_and_answers_count(launcher, http_server, sample_skin):
    main = page(http_server, "main.html", plugin="bare")
    run = GameRun(launcher, http_server, sample_skin,
                  {"main_page_url": main, "shell_type": "normal-tabs", "shell_close_type": "prompt"})
    shell = run.wait_shell()
    run.wait_trace("plugin")
    run.probe.close(shell["hwnd"])
    box = run.probe.wait_message_box(timeout=30)
    assert box["caption"] == "关闭游戏"
    assert box["text"] == "是否关闭游戏窗口？"
    run.probe.press("7")  # No
    harness.wait_until(lambda: not run.probe.message_boxes(), 30, 0.3, "the box gone")
    assert run.proc.poll() is None
    assert run.shells(visible=True)

    run.probe.close(shell["hwnd"])
    run.probe.wait_message_box(timeout=30)
    run.probe.press("6")  # Yes
    assert run.exit_code() == 0


def test_plugin_with_a_window_inside_is_asked_to_close(launcher, http_server, sample_skin):
    main = page(http_server, "main.html", plugin="child")
    run = GameRun(launcher, http_server, sample_skin,
                  {"main_page_url": main, "shell_type": "normal", "shell_close_type": "unable"})
    shell = run.wait_shell()
    (plugin,) = run.wait_trace("plugin")
    run.probe.close(shell["hwnd"])
    (asked,) = run.wait_trace("user_close")
    assert asked["wnd"] == plugin["plugin"]
    assert asked["target"] == shell["hwnd"]
    harness.wait_until(lambda: "send msg browser::WM_USER_CLOSE" in run.log(), 10, 0.3, "the log line")
    assert run.proc.poll() is None
    assert run.shells(visible=True)


@pytest.mark.parametrize("library, shell_skin", [(False, True), (True, False)])
def test_missing_library_or_skin_gives_empty_shells(launcher, http_server, sample_skin, library, shell_skin):
    main = page(http_server, "main.html", title="main")
    run = GameRun(launcher, http_server, sample_skin, {"main_page_url": main, "shell_type": "normal-tabs"},
                  library=library, shell_skin=shell_skin)
    shell = run.wait_shell()
    assert shell["title"] == GAME_NAME
    if library:
        run.wait_trace("on_title")
    assert len(run.hosts()) == (1 if library else 0)
    assert (launcher.root / "skin" / "shell_ui.json").exists() == shell_skin
    assert run.proc.poll() is None
    run.probe.close(shell["hwnd"])
    assert run.exit_code() == 0
