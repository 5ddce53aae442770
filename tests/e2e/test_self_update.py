"""Self-update of the plain launcher: a newer published build replaces the
running one and takes over the run with the same command line; a package that
fails in any way leaves the old build in place, its version recorded as
before, and the run goes on to the game."""
import io
import re
import shutil
import struct
import sys
import zipfile
from pathlib import Path

import pytest

import client_game
import harness
import wine_prefix
from game_site import GAME_ID, PROJECT, GameSite, config_ini, read_ini
from runtime_packages import make_7z
from servers import Route

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "stand_ins" / "qq_hall"))
from hall import Hall  # noqa: E402

PKG_PATH = "/shell/wd.pkg"
CMD = ["token=tk42&org_cmd=run%20now"]
QOS_STEP = re.compile(r";T:(\d+);")
FIXED_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def with_file_version(data: bytes, version: str) -> bytes:
    """The executable with its fixed file and product version set to a.b.c.d."""
    key = "VS_VERSION_INFO".encode("utf-16-le")
    assert data.count(key) == 1
    at = data.find(FIXED_INFO_SIGNATURE, data.find(key))
    assert 0 < at - data.find(key) < 64
    a, b, c, d = (int(x) for x in version.split("."))
    out = bytearray(data)
    struct.pack_into("<IIII", out, at + 8, (a << 16) | b, (c << 16) | d, (a << 16) | b, (c << 16) | d)
    return bytes(out)


def as_dll(data: bytes) -> bytes:
    """The same image marked as a library: it keeps its version, Windows does not start it."""
    out = bytearray(data)
    pe = struct.unpack_from("<I", out, 0x3C)[0]
    characteristics = struct.unpack_from("<H", out, pe + 22)[0]
    struct.pack_into("<H", out, pe + 22, characteristics | 0x2000)
    return bytes(out)


def zip_bytes(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


def log_text(launcher):
    path = launcher.root / "log" / "shell.log"
    return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def qos_steps(server):
    return [int(m.group(1)) for hit in server.hits("/qos")
            for m in [QOS_STEP.search(hit.query.get("data", [""])[0])] if m]


def recorded_shell_ver(launcher):
    return read_ini(launcher.root / "config.ini").get("shell", {}).get("shell_ver")


class Update:
    """A site that publishes launcher version 7 at PKG_PATH, and a launcher
    folder whose build is version 1 with nothing else to update."""

    def __init__(self, launcher, server, tmp_path):
        self.launcher, self.server, self.tmp = launcher, server, tmp_path
        GameSite(server, shell_ini={"shell": {"shell_ver": "7", "shell_url": server.url(PKG_PATH),
                                              "shell_name": "ruzevod.exe"}},
                 platform_ini={"game": {"pkg_ver": "0", "qos_url": server.url("/qos")}})
        server.routes["/qos"] = Route(body=b"ok")
        launcher.set_strings(s106=server.base())
        launcher.write("config.ini", config_ini(extra="[web]\nreg_plugin_privileges=admin\n"))
        self.old_build = launcher.exe.read_bytes()

    def new_build(self, version="1.0.0.7"):
        """The old build pointed at the same server, with another file version."""
        return with_file_version(self.old_build, version)

    def publish(self, body=None, route=None):
        self.server.routes[PKG_PATH] = route if route is not None else Route(body=body)

    def package_hits(self):
        return len(self.server.hits(PKG_PATH))

    def wait_launch(self, count=1, timeout=120):
        harness.wait_until(lambda: qos_steps(self.server).count(25) >= count, timeout, 0.3, "the game launch")


@pytest.fixture
def update(launcher, http_server, tmp_path):
    u = Update(launcher, http_server, tmp_path)
    yield u
    wine_prefix.end_processes_of(launcher.exe)


def test_newer_build_replaces_the_running_one_and_takes_over(update, launcher):
    new = update.new_build()
    update.publish(zip_bytes({"ruzevod.exe": new, "libs/extra/readme.txt": b"delivered with the build"}))
    old = launcher.start(*CMD)

    # The old process hands over and ends by itself, with 0.
    assert old.wait(timeout=120) == 0
    assert launcher.exe.read_bytes() == new
    assert (launcher.root / "ruzevod.exe.last").read_bytes() == update.old_build
    assert (launcher.root / "libs" / "extra" / "readme.txt").read_bytes() == b"delivered with the build"
    assert not (launcher.root / "tmp" / "wd.pkg.downloading").exists()
    assert not (launcher.root / "tmp" / "wd.pkg.staging").exists()

    # The new build runs the chain with the same command line, finds itself
    # current and launches the game.
    update.wait_launch()
    running = [args for pid, args in wine_prefix.processes_of(launcher.exe) if pid != old.pid]
    assert running == [CMD], running
    log = log_text(launcher)
    assert "svr_shell_ver:7, local_shell_ver:7" in log
    # The old build let the folder's update lock go before the new one's start needed it.
    assert "recovery: skipped" not in log
    assert recorded_shell_ver(launcher) == "7"
    assert update.package_hits() == 1

    # The next start does not update again.
    wine_prefix.end_processes_of(launcher.exe)
    again = launcher.start(*CMD)
    update.wait_launch(count=2)
    assert update.package_hits() == 1
    assert "svr_shell_ver:7, local_shell_ver:7" in log_text(launcher)
    assert again.poll() is None, "the launcher runs the game"
    assert recorded_shell_ver(launcher) == "7"


def test_missing_package_leaves_everything_and_launches(update, launcher):
    update.publish(route=Route(status=404, body=b"no build"))
    proc = launcher.start(*CMD)
    update.wait_launch()
    assert update.package_hits() == 1
    assert "更新微端失败！err:" in log_text(launcher)
    assert launcher.exe.read_bytes() == update.old_build
    assert not (launcher.root / "ruzevod.exe.last").exists()
    assert recorded_shell_ver(launcher) == "1"
    assert proc.poll() is None


BAD_PACKAGES = {
    # A zip cut short: the unpack fails half way.
    "corrupt": lambda u: zip_bytes({"ruzevod.exe": u.new_build(), "libs/a.txt": b"a" * 5000})[:-2000],
    "not_an_archive": lambda u: b"<html>maintenance</html>",
    "without_the_executable": lambda u: zip_bytes({"libs/extra/readme.txt": b"no build here"}),
    # The launcher's own package is read as a zip archive only.
    "seven_zip": lambda u: make_7z(u.tmp / "wd.7z", {"ruzevod.exe": u.new_build()}).read_bytes(),
    # A build that is not the published version would update again at every start.
    "older_build": lambda u: zip_bytes({"ruzevod.exe": u.new_build("1.0.0.6")}),
}


def test_build_that_does_not_start_is_rolled_back(update, launcher):
    update.publish(zip_bytes({"ruzevod.exe": as_dll(update.new_build())}))
    proc = launcher.start(*CMD)
    update.wait_launch()

    assert "启动新的微端失败！lasterror:" in log_text(launcher)
    assert launcher.exe.read_bytes() == update.old_build
    assert recorded_shell_ver(launcher) == "1"
    assert proc.poll() is None
    # The old build holds the single-instance guard again: a second start gives way.
    second = launcher.start(*CMD)
    assert second.wait(timeout=60) == 0
    assert proc.poll() is None


@pytest.mark.parametrize("kind", list(BAD_PACKAGES))
def test_bad_package_keeps_the_old_build_and_launches(update, launcher, kind):
    if kind == "seven_zip" and not shutil.which("7zz"):
        pytest.skip("7zz not installed")
    update.publish(BAD_PACKAGES[kind](update))
    proc = launcher.start(*CMD)
    update.wait_launch()

    assert launcher.exe.read_bytes() == update.old_build
    assert recorded_shell_ver(launcher) == "1"
    assert "解压微端失败！err:" in log_text(launcher)
    assert not (launcher.root / "libs" / "extra").exists(), "nothing of the package is put in place"
    assert not (launcher.root / "tmp" / "wd.pkg.staging").exists()
    assert [pid for pid, _ in wine_prefix.processes_of(launcher.exe)] == [proc.pid], "no second build started"
    assert proc.poll() is None


def test_packaged_executable_named_in_another_case_is_applied_once(update, launcher):
    # Windows names ignore case: the package's "RuZevod.EXE" is the build.
    new = update.new_build()
    update.publish(zip_bytes({"RuZevod.EXE": new, "libs/extra/readme.txt": b"delivered with the build"}))
    old = launcher.start(*CMD)
    assert old.wait(timeout=120) == 0
    update.wait_launch()
    assert launcher.exe.read_bytes() == new
    assert sorted(p.name for p in launcher.root.iterdir() if ".exe" in p.name.lower()) == \
        ["ruzevod.exe", "ruzevod.exe.last"]
    assert recorded_shell_ver(launcher) == "7"

    wine_prefix.end_processes_of(launcher.exe)
    launcher.start(*CMD)
    update.wait_launch(count=2)
    assert update.package_hits() == 1, "applied, so not fetched again"


KILL_EXIT_CODE = 86
# Points on the self-update road where the old build is killed, and whether
# the new build stood by then (the restart finishes from what is staged,
# without a second download) or not (the restart gives the update up and
# updates again).
SELF_UPDATE_KILLS = [
    ("download:wd.pkg.downloading#2", False),
    ("unzip.entry#2", False),
    ("self.staged", False),
    ("save:wd.pkg.swap", False),
    ("self.journal", False),
    ("self.exe", True),
    ("self.file#1", True),
    ("self.file#2", True),
    ("save:config.ini#2", True),  # the version record, cut before its rename
    ("self.recorded", True),
    ("self.cleaned", True),
    ("self.started", True),
]


def assert_config_whole(launcher, shell_vers):
    ini = read_ini(launcher.root / "config.ini")
    assert ini["game"]["game_id"] == GAME_ID and ini["game"]["project_code"] == PROJECT, ini
    assert ini["shell"]["shell_ver"] in shell_vers, ini


@pytest.mark.parametrize("point,new_build_stood", SELF_UPDATE_KILLS, ids=[p for p, _ in SELF_UPDATE_KILLS])
def test_kill_during_self_update_then_restart_completes(update, launcher, point, new_build_stood):
    new = update.new_build()
    extra = {f"libs/extra/{i}.txt": f"file {i}".encode() * 100 for i in range(3)}
    update.publish(zip_bytes({"ruzevod.exe": new, **extra}))
    killed = launcher.start(*CMD, env={"RUZEVOD_KILL_AT": point})
    assert killed.wait(timeout=120) == KILL_EXIT_CODE
    if point != "self.started":  # else the new build has begun the log anew
        assert f"kill point {point.split('#')[0]} reached" in log_text(launcher)

    # What the next start finds: an executable, either build, and a whole config.ini.
    assert launcher.exe.read_bytes() in (update.old_build, new)
    assert_config_whole(launcher, ("1", "7"))

    again = launcher.start(*CMD)
    update.wait_launch()
    if point == "self.started":
        assert again.wait(timeout=60) == 0, "the new build already runs and holds the guard"
    assert launcher.exe.read_bytes() == new
    assert (launcher.root / "ruzevod.exe.last").read_bytes() == update.old_build
    for name, data in extra.items():
        assert (launcher.root / name).read_bytes() == data, name
    assert_config_whole(launcher, ("7",))
    assert not (launcher.root / "tmp" / "wd.pkg.staging").exists()
    assert not (launcher.root / "tmp" / "wd.pkg.swap").exists()
    assert update.package_hits() == (1 if new_build_stood else 2)


# A launcher started by a platform under its name updates itself as the plain
# one does, without the single-instance guard; a kill on that road is put
# right by the next start under the same name.
HALL_KILLS = [
    ("unzip.entry#2", False),
    ("self.exe", True),
    ("self.file#2", True),
]


@pytest.mark.parametrize("point,new_build_stood", HALL_KILLS, ids=[p for p, _ in HALL_KILLS])
def test_kill_during_self_update_of_a_hall_launcher_then_restart_completes(make_launcher, http_server, point,
                                                                             new_build_stood):
    hall = Hall()
    launcher = client_game.prepare(make_launcher("hall", "hallgame_shell.exe"), http_server)
    try:
        site = client_game.client_game_site(http_server, "qqgame", "")
        site.shell_ini = {"shell": {"shell_ver": "7", "shell_url": http_server.url(PKG_PATH),
                                    "shell_name": "ruzevod.exe"}}
        old_build = launcher.exe.read_bytes()
        new = with_file_version(old_build, "1.0.0.7")
        extra = {f"libs/extra/{i}.txt": f"file {i}".encode() * 100 for i in range(3)}
        http_server.routes[PKG_PATH] = Route(body=zip_bytes({"ruzevod.exe": new, **extra}))
        cmd = f"id=OPEN1D key=KEY9 port={hall.port} pfkey=PFK".split(" ")

        killed = launcher.start(*cmd, env={"RUZEVOD_KILL_AT": point})
        assert killed.wait(timeout=120) == KILL_EXIT_CODE
        assert f"kill point {point.split('#')[0]} reached" in log_text(launcher)
        assert launcher.exe.read_bytes() in (old_build, new)
        assert_config_whole(launcher, ("1", "7"))

        launcher.start(*cmd)
        client_game.wait_record(launcher, "start")
        hall.wait_connected(30)
        assert launcher.exe.read_bytes() == new
        assert (launcher.root / "hallgame_shell.exe.last").read_bytes() == old_build
        assert not (launcher.root / "ruzevod.exe").exists(), "the build takes the name it was started by"
        for name, data in extra.items():
            assert (launcher.root / name).read_bytes() == data, name
        assert_config_whole(launcher, ("7",))
        assert not (launcher.root / "tmp" / "wd.pkg.staging").exists()
        assert not (launcher.root / "tmp" / "wd.pkg.swap").exists()
        assert len(http_server.hits(PKG_PATH)) == (1 if new_build_stood else 2)
        assert "recovery: skipped" not in log_text(launcher)
    finally:
        wine_prefix.end_processes_of(launcher.exe)
        wine_prefix.end_processes_of(launcher.root / "res" / client_game.GAME_EXE)
        hall.stop()
