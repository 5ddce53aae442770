"""Runtime packages and plugin registration: out-of-date packages are
downloaded together, unpacked one by one into the launcher's folder and
recorded as integers; the browser plugins they bring are copied into the
user's plugin folder and registered as [web] reg_plugin_privileges asks."""
import json
import re
import shutil

import pytest

import harness
import runtime_packages
import wine_prefix
from game_site import GameSite, config_ini, read_ini
from servers import Route

MOZILLA_KEY = "Software\\MozillaPlugins\\@ruzevod.com/zygameplugin,version=1.0.0.5"
PLUGINS = ("RiVeveRadudiRU.dll", "dureveririziza.dll")
QOS_STEP = re.compile(r";T:(\d+);")
LIBS = {  # package -> (section, version key, address key)
    "ie.lib.pkg": ("shell-libs", "ie_ver", "ie_url"),
    "cef.lib.pkg": ("shell-libs", "cef_ver", "cef_url"),
    "plugin.lib.pkg": ("web", "web_plugin_ver", "web_plugin_download_url"),
}


def log_text(launcher):
    path = launcher.root / "log" / "shell.log"
    return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def qos_steps(server):
    return [int(m.group(1)) for hit in server.hits("/qos")
            for m in [QOS_STEP.search(hit.query.get("data", [""])[0])] if m]


def plugin_dir():
    return wine_prefix.roaming_dir() / "dizazera"


def dll_install_calls():
    """(install, command line) of every DllInstall call the installed IE plugin saw."""
    path = plugin_dir() / "RiVeveRadudiRU.dll.calls.jsonl"
    if not path.exists():
        return []
    calls = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]
    return [(c["install"], c["cmd_line"]) for c in calls if c["function"] == "DllInstall"]


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return runtime_packages.build(harness.BIN, tmp_path_factory.mktemp("runtime_packages"))


@pytest.fixture
def clean_prefix():
    """The plugin folder and the Mozilla key belong to the prefix: start each test without them."""
    shutil.rmtree(plugin_dir(), ignore_errors=True)
    wine_prefix.reg_delete(MOZILLA_KEY)
    yield
    shutil.rmtree(plugin_dir(), ignore_errors=True)
    wine_prefix.reg_delete(MOZILLA_KEY)


class Site:
    def __init__(self, launcher, server, packages, published, local, language=None, bodies=None):
        """published: package -> server version text; local: config.ini text after [game]/[shell]."""
        self.launcher, self.server = launcher, server
        libs, web = {}, {}
        for name, ver in published.items():
            section, ver_key, url_key = LIBS[name]
            target = libs if section == "shell-libs" else web
            target[ver_key] = ver
            target[url_key] = server.url(f"/libs/{name}")
            body = (bodies or {}).get(name)
            server.routes[f"/libs/{name}"] = body if isinstance(body, Route) else Route(
                body=body if body is not None else packages[name].read_bytes())
        game = {"pkg_ver": "0", "qos_url": server.url("/qos")}
        if language:
            game["language"] = language
        platform = {"game": game}
        if libs:
            platform["shell-libs"] = libs
        if web:
            platform["web"] = web
        GameSite(server, platform_ini=platform)
        server.routes["/qos"] = Route(body=b"ok")
        launcher.set_strings(s106=server.base())
        launcher.write("config.ini", config_ini(extra=local))

    def hits(self, name):
        return len(self.server.hits(f"/libs/{name}"))

    def config(self):
        return read_ini(self.launcher.root / "config.ini")

    def wait_launch(self, timeout=120):
        harness.wait_until(lambda: 25 in qos_steps(self.server), timeout, 0.3, "the game launch")


def test_only_stale_packages_are_fetched_and_recorded_as_integers(launcher, http_server, packages, clean_prefix):
    site = Site(launcher, http_server, packages, {"ie.lib.pkg": "3", "cef.lib.pkg": "05", "plugin.lib.pkg": "2"},
                "[shell-libs]\nie_ver=3\ncef_ver=4\n[web]\nweb_plugin_ver=2\nreg_plugin_privileges=admin\n")
    proc = launcher.start()
    site.wait_launch()

    assert (site.hits("ie.lib.pkg"), site.hits("cef.lib.pkg"), site.hits("plugin.lib.pkg")) == (0, 1, 0)
    assert (launcher.root / "libs" / "cef" / "webhost_cef.dll").read_bytes() == \
        (harness.BIN / "libs" / "cef" / "webhost_cef.dll").read_bytes()
    assert not (launcher.root / "libs" / "ie").exists()
    cfg = site.config()
    assert cfg["shell-libs"] == {"ie_ver": "3", "cef_ver": "5"}
    assert cfg["web"]["web_plugin_ver"] == "2"
    assert not (launcher.root / "tmp" / "cef.lib.pkg").exists()
    assert "lib 发现新版本，开始下载！svr_lib_ver:5, lcl_lib_ver:4." in log_text(launcher)
    # Nothing asked for a registration.
    assert dll_install_calls() == []
    assert proc.poll() is None


def test_first_run_installs_all_three_and_registers_the_plugins(launcher, http_server, packages, clean_prefix):
    site = Site(launcher, http_server, packages, {"ie.lib.pkg": "1", "cef.lib.pkg": "2", "plugin.lib.pkg": "03"}, "")
    launcher.start()
    site.wait_launch()

    for entries in runtime_packages.PACKAGES.values():
        for entry in entries:
            assert (launcher.root / entry).read_bytes() == (harness.BIN / entry).read_bytes(), entry
    cfg = site.config()
    assert cfg["shell-libs"] == {"ie_ver": "1", "cef_ver": "2"}
    assert cfg["web"]["web_plugin_ver"] == "3"
    # Wine's user is an administrator: the machine-wide registration.
    assert cfg["web"]["reg_plugin_privileges"] == "admin"
    assert dll_install_calls() == [(False, ""), (True, "--lang=cn")]
    for name in PLUGINS:
        assert (plugin_dir() / name).read_bytes() == (harness.BIN / "libs" / "plugin" / name).read_bytes()
    path = wine_prefix.reg_value(MOZILLA_KEY, "Path")
    assert path is not None and path.lower().endswith("\\dizazera\\dureveririziza.dll")
    for name in LIBS:
        assert not (launcher.root / "tmp" / name).exists()


def test_one_failed_download_shows_the_status_text_and_records_nothing(launcher, http_server, packages,
                                                                        clean_prefix):
    site = Site(launcher, http_server, packages, {"ie.lib.pkg": "1", "cef.lib.pkg": "1"},
                "[web]\nreg_plugin_privileges=admin\n",
                bodies={"cef.lib.pkg": Route(status=404, body=b"gone")})
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert (box["caption"], box["text"]) == ("错误提示", "更新游戏运行资源")
    # Both downloads ran to their end.
    assert (site.hits("ie.lib.pkg"), site.hits("cef.lib.pkg")) == (1, 1)
    assert "shell-libs" not in site.config()
    assert not (launcher.root / "libs").exists(), "nothing unpacked"
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert "shell-libs" not in site.config()
    assert 25 not in qos_steps(http_server)


def test_failed_first_unpack_skips_the_others(launcher, http_server, packages, clean_prefix):
    site = Site(launcher, http_server, packages, {"ie.lib.pkg": "1", "cef.lib.pkg": "1", "plugin.lib.pkg": "1"},
                "[web]\nreg_plugin_privileges=admin\n",
                bodies={"ie.lib.pkg": b"PK\x03\x04" + b"\x00" * 40})
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert (box["caption"], box["text"]) == ("错误提示", "解压游戏运行资源失败！")
    assert not (launcher.root / "libs").exists(), "the later packages are not unpacked"
    cfg = site.config()
    assert "shell-libs" not in cfg and "web_plugin_ver" not in cfg.get("web", {})
    # The downloads stay for the next start.
    assert (launcher.root / "tmp" / "cef.lib.pkg").exists()
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert dll_install_calls() == []


# (recorded privilege, whether the launcher registers). Wine runs every
# program as an administrator; the per-user rows are unit-tested.
PRIVILEGES = [("", True), ("normal", True), ("admin", False), ("other", False)]


@pytest.mark.parametrize("recorded,registers", PRIVILEGES)
def test_privilege_decides_the_registration(launcher, http_server, packages, clean_prefix, recorded, registers):
    # The packages are current; their files are there from an earlier run.
    for entries in runtime_packages.PACKAGES.values():
        for entry in entries:
            target = launcher.root / entry
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(harness.BIN / entry, target)
    site = Site(launcher, http_server, packages, {}, f"[web]\nreg_plugin_privileges={recorded}\n", language="en")
    launcher.start()
    site.wait_launch()

    cfg = site.config()
    if registers:
        assert dll_install_calls() == [(False, ""), (True, "--lang=en")]
        assert cfg["web"]["reg_plugin_privileges"] == "admin"
        path = wine_prefix.reg_value(MOZILLA_KEY, "Path")
        assert path is not None and path.lower().endswith("\\appdata\\roaming\\dizazera\\dureveririziza.dll")
    else:
        assert dll_install_calls() == []
        assert not plugin_dir().exists()
        assert wine_prefix.reg_value(MOZILLA_KEY, "Path") is None
        assert cfg["web"]["reg_plugin_privileges"] == recorded
    assert f"pri = {recorded}" in log_text(launcher)


def test_newer_plugin_package_is_registered_again(launcher, http_server, packages, clean_prefix):
    site = Site(launcher, http_server, packages, {"plugin.lib.pkg": "2"},
                "[web]\nweb_plugin_ver=1\nreg_plugin_privileges=admin\n")
    # An older plugin is installed already.
    plugin_dir().mkdir(parents=True)
    (plugin_dir() / "dureveririziza.dll").write_bytes(b"old plugin")
    launcher.start()
    site.wait_launch()

    assert site.hits("plugin.lib.pkg") == 1
    assert (plugin_dir() / "dureveririziza.dll").read_bytes() == \
        (harness.BIN / "libs" / "plugin" / "dureveririziza.dll").read_bytes()
    assert dll_install_calls() == [(False, ""), (True, "--lang=cn")]
    cfg = site.config()
    assert cfg["web"]["web_plugin_ver"] == "2"
    assert cfg["web"]["reg_plugin_privileges"] == "admin"


def test_failed_registration_shows_its_text_and_records_nothing(launcher, http_server, packages, clean_prefix):
    site = Site(launcher, http_server, packages, {"plugin.lib.pkg": "1"}, "")
    # The plugin's DllInstall will fail (E_FAIL).
    plugin_dir().mkdir(parents=True)
    (plugin_dir() / "RiVeveRadudiRU.dll.result").write_text("0x80004005\n")
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=120)
    assert (box["caption"], box["text"]) == ("错误提示", "注册游戏运行插件失败！")
    assert wine_prefix.reg_value(MOZILLA_KEY, "Path") is None
    cfg = site.config()
    assert "web_plugin_ver" not in cfg.get("web", {}) and "reg_plugin_privileges" not in cfg.get("web", {})
    assert (launcher.root / "tmp" / "plugin.lib.pkg").exists()
    probe.press("OK")
    assert proc.wait(timeout=30) == 0


def test_plugin_package_without_the_mozilla_plugin_still_launches(launcher, http_server, packages, clean_prefix,
                                                                   tmp_path):
    ie_only = runtime_packages.make_zip(tmp_path / "plugin.lib.pkg", {
        "libs/plugin/RiVeveRadudiRU.dll": (harness.BIN / "libs" / "plugin" / "RiVeveRadudiRU.dll").read_bytes()})
    site = Site(launcher, http_server, packages, {"plugin.lib.pkg": "1"}, "",
                bodies={"plugin.lib.pkg": ie_only.read_bytes()})
    proc = launcher.start()
    site.wait_launch()

    assert dll_install_calls() == [(False, ""), (True, "--lang=cn")]
    assert not (plugin_dir() / "dureveririziza.dll").exists()
    # The key names where the plugin belongs; a later package brings the file.
    path = wine_prefix.reg_value(MOZILLA_KEY, "Path")
    assert path is not None and path.lower().endswith("\\dizazera\\dureveririziza.dll")
    cfg = site.config()
    assert cfg["web"]["web_plugin_ver"] == "1"
    assert cfg["web"]["reg_plugin_privileges"] == "admin"
    assert "copy file dureveririziza.dll failed! err: 2" in log_text(launcher)
    assert proc.poll() is None
