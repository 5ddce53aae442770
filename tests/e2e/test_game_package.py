"""The game package: a newer package is downloaded into tmp, unpacked into
res (zip or 7z, told by its first bytes) and its version recorded as the
server spells it; failures show their message and record nothing; the QoS
steps of the way reach the QoS endpoint in order."""
import io
import random
import re
import shutil
import zipfile

import pytest

import harness
from game_site import GAME_ID, GameSite, config_ini, read_ini
from runtime_packages import make_7z
from servers import Route

PKG_FILES = {
    "game/readme.txt": b"the game folder\r\n",
    "game/bin/data.bin": bytes(range(256)) * 64,
    "game/\u5173\u5361/level1.json": '{"name": "\u5173\u5361\u4e00"}'.encode(),
    "top.txt": b"top level",
}

TMP_FILE = ("tmp", "game.pkg.downloading")
QOS_STEP = re.compile(r";T:(\d+);")


def zip_bytes(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


def seven_zip_bytes(tmp_path, files):
    return make_7z(tmp_path / "game.7z", files).read_bytes()


def log_text(launcher):
    path = launcher.root / "log" / "shell.log"
    return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def site_with_package(server, pkg_ver="012", pkg_path="/pkg/game.pkg", body=None, route=None):
    """A site whose platform document publishes pkg_ver at pkg_path, with QoS on."""
    site = GameSite(server, platform_ini={"game": {
        "pkg_ver": pkg_ver, "pkg_url": server.url(pkg_path), "qos_url": server.url("/qos"), "pkg_path": "game"}})
    if route is not None:
        server.routes[pkg_path] = route
    elif body is not None:
        server.routes[pkg_path] = Route(body=body)
    server.routes["/qos"] = Route(body=b"ok")
    return site


def prepared(launcher, server, local_pkg_ver=None):
    launcher.set_strings(s106=server.base())
    # Runtime packages current and plugins registered: nothing else to fetch.
    text = config_ini(extra="[web]\nreg_plugin_privileges=admin\n")
    if local_pkg_ver is not None:
        text = text.replace("[game]\n", f"[game]\npkg_ver={local_pkg_ver}\n", 1)
    launcher.write("config.ini", text)
    return launcher


def recorded_pkg_ver(launcher):
    return read_ini(launcher.root / "config.ini").get("game", {}).get("pkg_ver")


def qos_steps(server):
    """Steps in the order the endpoint received them."""
    steps = []
    for hit in server.hits("/qos"):
        m = QOS_STEP.search(hit.query.get("data", [""])[0])
        if m:
            steps.append(int(m.group(1)))
    return steps


def qos_steps_sent(launcher):
    """Steps in the order the launcher sent them (reports travel on separate
    requests, so the endpoint may see two reports of one tick swapped)."""
    return [int(m.group(1)) for line in log_text(launcher).splitlines() if "/qos?data=" in line
            and line.split("> ", 1)[-1].startswith("HttpGet:") for m in [QOS_STEP.search(line)] if m]


def assert_qos_steps(launcher, server, expected, watched=range(10, 28)):
    """The watched steps were sent in the expected order and each reached the endpoint once."""
    assert [s for s in qos_steps_sent(launcher) if s in watched] == expected
    harness.wait_until(lambda: sorted(s for s in qos_steps(server) if s in watched) == sorted(expected), 30, 0.3,
                       f"QoS steps {expected} at the endpoint")


@pytest.mark.parametrize("kind", ["zip", "7z"])
def test_newer_package_is_downloaded_unpacked_and_recorded(launcher, http_server, tmp_path, kind):
    if kind == "7z" and not shutil.which("7zz"):
        pytest.skip("7zz not installed")
    body = zip_bytes(PKG_FILES) if kind == "zip" else seven_zip_bytes(tmp_path, PKG_FILES)
    assert body[:2] == (b"PK" if kind == "zip" else b"7z")
    site_with_package(http_server, body=body)
    prepared(launcher, http_server)
    launcher.start()

    harness.wait_until(lambda: recorded_pkg_ver(launcher) == "012", 120, 0.3, "pkg_ver recorded")
    assert len(http_server.hits("/pkg/game.pkg")) == 1
    for name, data in PKG_FILES.items():
        assert (launcher.root / "res" / name).read_bytes() == data, name
    assert not launcher.root.joinpath(*TMP_FILE).exists(), "the downloaded file is removed"
    assert "svr_pkg_ver:12, local_pkg_ver:0" in log_text(launcher)

    # The steps of the way, in order; the launch follows the unpack.
    harness.wait_until(lambda: 25 in qos_steps(http_server), 60, 0.3, "QoS step 25")
    assert_qos_steps(launcher, http_server, [10, 11, 20, 21, 25], watched=(10, 11, 12, 20, 21, 25))
    launcher.stop_all()


def test_recorded_version_is_not_downloaded_again(launcher, http_server):
    site_with_package(http_server, body=zip_bytes(PKG_FILES))
    prepared(launcher, http_server, local_pkg_ver="012")
    launcher.start()
    harness.wait_until(lambda: 25 in qos_steps(http_server), 120, 0.3, "QoS step 25")
    assert not http_server.hits("/pkg/game.pkg")
    assert [s for s in qos_steps(http_server) if s in (10, 11, 12, 20, 21)] == []
    assert recorded_pkg_ver(launcher) == "012"
    launcher.stop_all()


def test_missing_package_shows_the_update_failure_and_leaves_no_file(launcher, http_server):
    # Format directives in the address reach the log as text, and a file left
    # by an earlier failed unpack does not survive the failed download.
    pkg_path = "/pkg/100%s%n%x.pkg"
    site_with_package(http_server, pkg_path=pkg_path)
    prepared(launcher, http_server, local_pkg_ver="3")
    launcher.write("/".join(TMP_FILE), "stale")
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert box["caption"] == "错误提示"
    assert box["text"] == "更新游戏客户端失败！"
    assert len(http_server.hits(pkg_path)) == 1
    assert not launcher.root.joinpath(*TMP_FILE).exists()
    assert recorded_pkg_ver(launcher) == "3"
    assert ("更新游戏客户端失败！err:http response status: 404, statusText: Not Found, url: "
            + http_server.url(pkg_path)) in log_text(launcher)
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert_qos_steps(launcher, http_server, [10, 12])


def test_truncated_package_shows_the_unpack_failure_and_records_nothing(launcher, http_server):
    whole = zip_bytes(PKG_FILES)
    site_with_package(http_server, body=whole[:len(whole) // 2])
    prepared(launcher, http_server, local_pkg_ver="3")
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert box["caption"] == "错误提示"
    assert box["text"] == "解压游戏运行资源失败！"
    assert recorded_pkg_ver(launcher) == "3"
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert recorded_pkg_ver(launcher) == "3", "nothing recorded on the way out either"
    assert_qos_steps(launcher, http_server, [10, 11, 20])


KILL_EXIT_CODE = 86
# Enough incompressible data for a download and an unpack in several pieces.
BIG_PKG_FILES = {**PKG_FILES, "game/bin/blob.bin": random.Random(7).randbytes(1 << 20)}
GAME_PACKAGE_KILLS = [
    ("zip", "download:game.pkg.downloading#3"),
    ("zip", "unzip.entry#2"),
    ("7z", "unzip.entry#2"),
    ("zip", "game.unpacked"),
    ("zip", "save:config.ini#2"),  # the pkg_ver record, cut before its rename
]


@pytest.mark.parametrize("kind,point", GAME_PACKAGE_KILLS, ids=[f"{k}-{p}" for k, p in GAME_PACKAGE_KILLS])
def test_kill_during_game_package_update_then_restart_completes(launcher, http_server, tmp_path, kind, point):
    if kind == "7z" and not shutil.which("7zz"):
        pytest.skip("7zz not installed")
    body = zip_bytes(BIG_PKG_FILES) if kind == "zip" else seven_zip_bytes(tmp_path, BIG_PKG_FILES)
    site_with_package(http_server, body=body)
    prepared(launcher, http_server, local_pkg_ver="3")
    killed = launcher.start(env={"RUZEVOD_KILL_AT": point})
    assert killed.wait(timeout=120) == KILL_EXIT_CODE
    assert f"kill point {point.split('#')[0]} reached" in log_text(launcher)
    # config.ini whole, and the version recorded only after a whole unpack.
    ini = read_ini(launcher.root / "config.ini")
    assert ini["game"]["game_id"] == GAME_ID and ini["shell"]["shell_ver"] == "1", ini
    assert recorded_pkg_ver(launcher) == "3"
    assert launcher.exe.exists()

    launcher.start()
    harness.wait_until(lambda: 25 in qos_steps(http_server), 120, 0.3, "the game launch")
    assert recorded_pkg_ver(launcher) == "012"
    assert len(http_server.hits("/pkg/game.pkg")) == 2
    for name, data in BIG_PKG_FILES.items():
        assert (launcher.root / "res" / name).read_bytes() == data, name
    assert not launcher.root.joinpath(*TMP_FILE).exists()
    launcher.stop_all()


def with_damaged_entry(body, data):
    """The package with one byte of an entry's stored bytes changed (random data
    are stored as they are in zip and 7z alike): that entry fails its CRC."""
    at = body.find(data)
    assert at > 0, "the entry's bytes are stored as they are"
    raw = bytearray(body)
    raw[at + len(data) // 2] ^= 0x01
    return bytes(raw)


def res_files(launcher):
    res = launcher.root / "res"
    return sorted(p.relative_to(res).as_posix() for p in res.rglob("*") if p.is_file())


@pytest.mark.parametrize("kind", ["zip", "7z"])
def test_damaged_package_keeps_the_installed_file(launcher, http_server, tmp_path, kind):
    if kind == "7z" and not shutil.which("7zz"):
        pytest.skip("7zz not installed")
    rnd = random.Random(11)
    files = {"game/a.txt": rnd.randbytes(2000), "game/b.txt": rnd.randbytes(5000)}
    body = zip_bytes(files) if kind == "zip" else seven_zip_bytes(tmp_path, files)
    site_with_package(http_server, body=with_damaged_entry(body, files["game/b.txt"]))
    prepared(launcher, http_server, local_pkg_ver="3")
    installed = b"b.txt as version 3 installed it\r\n"
    (launcher.root / "res" / "game").mkdir(parents=True)
    (launcher.root / "res" / "game" / "b.txt").write_bytes(installed)
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert box["text"] == "解压游戏运行资源失败！"
    assert "CRC error" in log_text(launcher)
    assert (launcher.root / "res" / "game" / "b.txt").read_bytes() == installed
    assert set(res_files(launcher)) <= {"game/a.txt", "game/b.txt"}, "no file of the entry is left beside it"
    assert recorded_pkg_ver(launcher) == "3"
    probe.press("OK")
    assert proc.wait(timeout=30) == 0


@pytest.mark.parametrize("kind", ["zip", "7z"])
def test_kill_inside_a_large_entry_keeps_the_installed_file_then_restart_completes(launcher, http_server, tmp_path,
                                                                                   kind):
    if kind == "7z" and not shutil.which("7zz"):
        pytest.skip("7zz not installed")
    # Several blocks of data in one entry; the kill comes after the second
    # block of the package, inside the large entry whichever comes first.
    files = {"top.txt": b"top level", "game/bin/blob.bin": random.Random(5).randbytes(3 << 20)}
    body = zip_bytes(files) if kind == "zip" else seven_zip_bytes(tmp_path, files)
    site_with_package(http_server, body=body)
    prepared(launcher, http_server, local_pkg_ver="3")
    installed = b"blob.bin as version 3 installed it"
    (launcher.root / "res" / "game" / "bin").mkdir(parents=True)
    (launcher.root / "res" / "game" / "bin" / "blob.bin").write_bytes(installed)
    killed = launcher.start(env={"RUZEVOD_KILL_AT": "unzip.block#2"})
    assert killed.wait(timeout=120) == KILL_EXIT_CODE
    assert "kill point unzip.block reached" in log_text(launcher)
    assert (launcher.root / "res" / "game" / "bin" / "blob.bin").read_bytes() == installed
    assert recorded_pkg_ver(launcher) == "3"

    launcher.start()
    harness.wait_until(lambda: 25 in qos_steps(http_server), 120, 0.3, "the game launch")
    assert recorded_pkg_ver(launcher) == "012"
    for name, data in files.items():
        assert (launcher.root / "res" / name).read_bytes() == data, name
    assert res_files(launcher) == sorted(files), "what the kill left beside the entry is gone"
    launcher.stop_all()
