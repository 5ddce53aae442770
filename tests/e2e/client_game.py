"""A client game run for the connectors that start the game's executable (the
QQ Game hall and box): a configuration site for the platform, a game package
holding the fake game and its script, the launcher folder, and readers for the
fake game's record and the launcher's log."""
import io
import json
import zipfile
from urllib.parse import parse_qs, unquote_plus

import harness
from game_site import GameSite, config_ini
from servers import Route

GAME_PKG = "/pkg/client_game.zip"
GAME_EXE = "game/fake_game.exe"


class PlatformSite(GameSite):
    """GameSite whose platform document is served under `platform`."""

    def __init__(self, server, platform, **kw):
        super().__init__(server, platform=platform, **kw)


def game_package(script):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(harness.BIN / "fake_game.exe", GAME_EXE)
        z.writestr("game/fake_game.script", script)
    return buf.getvalue()


def client_game_site(server, platform, script, pkg_path=GAME_EXE, cdn_url=""):
    game = {"pkg_ver": "1", "pkg_url": server.url(GAME_PKG), "pkg_path": pkg_path, "qos_url": server.url("/qos")}
    if cdn_url:
        game["cdn_url"] = cdn_url
    site = PlatformSite(server, platform, platform_ini={"game": game})
    server.routes[GAME_PKG] = Route(body=game_package(script))
    server.routes["/qos"] = Route(body=b"ok")
    return site


def prepare(launcher, server):
    launcher.set_strings(s106=server.base())
    # Runtime packages current and plugins registered: nothing else to fetch.
    launcher.write("config.ini", config_ini(extra="[web]\nreg_plugin_privileges=admin\n"))
    return launcher


def log_text(launcher):
    path = launcher.root / "log" / "shell.log"
    return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def wait_log(launcher, text, timeout=90):
    return harness.wait_until(lambda: text in log_text(launcher), timeout, 0.3, f"log line {text!r}")


def record(launcher):
    path = launcher.root / "res" / "game" / "fake_game.record"
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8", errors="replace").splitlines()
            if line.startswith("{")]


def wait_record(launcher, event, timeout=120):
    return harness.wait_until(lambda: [e for e in record(launcher) if e["event"] == event], timeout, 0.3,
                              f"fake game event {event!r}")


def busy_game_script(pay, stall_ms=15000):
    """A game that stops pumping messages for stall_ms once its window is up
    and maximised; as soon as someone has sent its window a message (a show or
    hide from the launcher) it writes `pay`, still without pumping. The stall
    is the bound: a pay that waited for the game comes only after it."""
    return f"sleep 2500\nstall {stall_ms}\nwait_sent {stall_ms - 1000}\nsend {pay}\n"


def still_stalled(launcher):
    return not [e for e in record(launcher) if e["event"] == "stall_end"]


def game_probe(launcher):
    return harness.Probe("Z:" + str((launcher.root / "res" / GAME_EXE).resolve()).replace("/", "\\"))


def game_args(cmdline):
    """The query items of the game's command line and its decoded plat_params."""
    items = {k: v[0] for k, v in parse_qs(cmdline, keep_blank_values=True).items()}
    return items, json.loads(items["plat_params"])


def qos_data(server):
    return [unquote_plus(h.query.get("data", [""])[0]) for h in server.hits("/qos")]
