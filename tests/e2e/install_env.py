"""What the installer and uninstaller tests share: a configuration server for
one application, the drives of the test Wine prefix, and the record of
everything a test leaves in that shared prefix (drive letters, uninstall
entries, desktop shortcuts, folders, processes), undone when the test ends."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import uuid
from pathlib import Path

import harness
import wine_prefix
from game_site import GameSite, read_ini
from servers import Route

PROJECT = "demo"
GAME_ID = "1001"
UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
PUBLISHER = "墨禾蓝科技有限公司"
SUFFIXES = ["", "_webgame", "_wg", "_x86", "_win32"]
# Where the current user's special folders are.
SHELL_FOLDER_KEYS = ("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders")
# The uninstall entry of someone else's program.
OTHER_ENTRY = {"DisplayName": "Other App", "Publisher": "Other Corp", "UninstallString": "C:\\Other\\unins.exe"}


class InstallSite:
    """The application's install document and the game's four documents."""

    def __init__(self, server, app, platform, install_path, name="Demo Game", need_space="0", prompt="false",
                 game_extra=None):
        self.server = server
        self.app = app
        self.platform = platform
        self.app_doc = {"shell-install": {"project_code": PROJECT, "game_id": GAME_ID}}
        install = {"install_path": install_path, "install_need_space": need_space}
        if prompt is not None:
            install["uninstall_prompt"] = prompt
        self.game_doc = {"game": {"name": name}, "shell-install": install}
        for section, values in (game_extra or {}).items():
            self.game_doc.setdefault(section, {}).update(values)
        r = server.routes
        r[f"/shell/apps/{app}.ini"] = lambda hit: Route(body=GameSite.ini_text(self.app_doc))
        r["/shell/shell.ini"] = Route(body=b"[shell]\nshell_ver=1\n")
        r["/shell/shell-localize.json"] = Route(body=b"{}")
        base = f"/games/{PROJECT}/{GAME_ID}/configs/"
        r[base + "game.ini"] = lambda hit: Route(body=GameSite.ini_text(self.game_doc))
        r[base + f"{platform}.ini"] = Route(body=b"[game]\n")


def reg_values(key):
    """The string values of a key below HKEY_CURRENT_USER, exactly (through an
    exported .reg file: reg query prints in the console's code page); None when
    the key is missing."""
    with tempfile.TemporaryDirectory() as d:
        out = Path(d) / "k.reg"
        proc = subprocess.run(["wine", "reg", "export", f"HKCU\\{key}", windows_path(out), "/y"],
                              env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60)
        if proc.returncode != 0 or not out.exists():
            return None
        text = out.read_bytes().decode("utf-16")
    values = {}
    for line in text.splitlines():
        if not line.startswith('"') or '"="' not in line:
            continue
        name, _, data = line.partition('"="')
        values[name[1:]] = data[:-1].replace('\\"', '"').replace("\\\\", "\\")
    return values


def wine_reg(*args):
    """Runs `reg` in the test prefix; its return code."""
    return subprocess.run(["wine", "reg", *args], env=harness.wine_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode


def windows_path(path: Path):
    return "Z:" + str(path).replace("/", "\\")


class InstallEnv:
    """One test's view of the shared prefix; `undo` puts back what it changed."""

    def __init__(self, tmp_path: Path):
        self.tmp = tmp_path
        self.name = "RzT" + uuid.uuid4().hex[:8]  # install names no other test uses
        self.dosdevices = Path(harness.wine_env()["WINEPREFIX"]) / "dosdevices"
        self.desktop = Path(harness.wine_env()["HOME"])  # the prefix's Desktop folder links here
        self.roaming = wine_prefix.roaming_dir()
        self.temp = wine_prefix.drive_c() / "users" / self.roaming.parent.parent.name / "Temp"
        self.d_root = None
        self._mounted = False
        self._keys = {self.name}
        self._files = set()
        self._dirs = set()
        self._lang_before = False  # not changed by the test
        self._shell_folders_saved = None  # exported keys, while the Desktop is moved
        self._share_server = None

    # -- drives
    def map_d(self, kind="fixed", folder=None):
        """d: to a folder of the test: a plain dosdevices link (a fixed drive
        to Wine), or a drive defined through the mount manager for other kinds."""
        self.unmap_d()
        self.d_root = folder or (self.tmp / "d")
        self.d_root.mkdir(parents=True, exist_ok=True)
        assert not os.path.lexists(self.dosdevices / "d:"), "the prefix already has a d: drive"
        if kind == "fixed":
            os.symlink(self.d_root, self.dosdevices / "d:")
        else:
            harness.run_tool("winedrive", "define", "d", self.d_root, kind)
            self._mounted = True
        return self.d_root

    def unmap_d(self):
        if self._mounted:
            harness.run_tool("winedrive", "remove", "d", check=False)
            self._mounted = False
        if os.path.islink(self.dosdevices / "d:"):
            os.unlink(self.dosdevices / "d:")

    # -- what the installation leaves in the shared prefix
    def key(self, name=None):
        name = name or self.name
        self._keys.add(name)
        return f"{UNINSTALL_KEY}\\{name}"

    def entry(self, name=None):
        """The uninstall entry's values, or None when there is no entry."""
        return reg_values(self.key(name))

    def write_entry(self, values, name=None):
        """Writes string values into the uninstall entry, making it when missing."""
        for value, data in values.items():
            assert wine_reg("add", f"HKCU\\{self.key(name)}", "/v", value, "/t", "REG_SZ", "/d", data, "/f") == 0

    def shortcut(self, display_name):
        p = self.desktop / f"{display_name}.lnk"
        self._files.add(p)
        return p

    def roaming_dir(self, name=None):
        p = self.roaming / (name or self.name)
        self._dirs.add(p)
        return p

    def track_dir(self, path):
        self._dirs.add(path)
        return path

    def track_file(self, path):
        self._files.add(path)
        return path

    def read_link(self, path):
        return json.loads(harness.run_tool("lnkinfo", windows_path(path)))

    def end_launchers(self):
        """Ends, by id, the launchers the test's installers started: Windows
        processes whose image lies in a folder named after the test's install name."""
        for pid in self.pids_of(self.name, "ruzevod.exe"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def stop_launchers(self):
        """end_launchers, then waits (bounded) until they are gone."""
        self.end_launchers()
        harness.wait_until(lambda: not self.pids_of(self.name, "ruzevod.exe"), 30, 0.3, "the launcher to end")

    @staticmethod
    def pids_of(fragment, image=None):
        """Linux pids of Windows processes whose command line holds `fragment`
        (and `image`, when given), matched without regard to case. Wine shows a
        process started by another one with its Windows command line."""
        fragment = fragment.lower()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                cmd = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
            except OSError:
                continue
            cmd = cmd.replace("/", "\\").lower()
            if fragment in cmd and (image is None or image.lower() in cmd):
                found.append(int(entry.name))
        return found

    # -- the Desktop on a network share
    def move_desktop_to_share(self):
        """Moves the current user's Desktop to \\\\<server>\\share\\Desktop, as folder
        redirection does; undo puts it back. Wine serves \\\\<server>\\<share> from
        the prefix's dosdevices/unc/<server>/<share>. Returns the folder (Linux
        path) and its Windows path."""
        assert self._shell_folders_saved is None
        server = "rzsrv" + uuid.uuid4().hex[:8]
        folder = self.dosdevices / "unc" / server / "share" / "Desktop"
        folder.mkdir(parents=True)
        self._share_server = self.dosdevices / "unc" / server
        self._shell_folders_saved = []
        for i, key in enumerate(SHELL_FOLDER_KEYS):
            out = self.tmp / f"shell_folders_{i}.reg"
            assert subprocess.run(["wine", "reg", "export", f"HKCU\\{key}", windows_path(out), "/y"],
                                  env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=60).returncode == 0
            self._shell_folders_saved.append(out)
        unc = f"\\\\{server}\\share\\Desktop"
        for key, kind in zip(SHELL_FOLDER_KEYS, ("REG_EXPAND_SZ", "REG_SZ")):
            assert wine_reg("add", f"HKCU\\{key}", "/v", "Desktop", "/t", kind, "/d", unc, "/f") == 0
        return folder, unc

    def _restore_desktop(self):
        if self._shell_folders_saved is not None:
            for out in self._shell_folders_saved:
                wine_reg("import", windows_path(out))
            self._shell_folders_saved = None
        if self._share_server is not None:
            shutil.rmtree(self._share_server, ignore_errors=True)
            self._share_server = None

    def set_lang(self, value):
        """HKCU\\Software\\dezara lang (None removes it); put back by undo."""
        if self._lang_before is False:
            self._lang_before = reg_values("Software\\dezara")
        if value is None:
            wine_reg("delete", "HKCU\\Software\\dezara", "/v", "lang", "/f")
        else:
            wine_reg("add", "HKCU\\Software\\dezara", "/v", "lang", "/t", "REG_SZ", "/d", value, "/f")

    def _restore_lang(self):
        if self._lang_before is False:
            return
        before = self._lang_before
        if before is None:
            wine_reg("delete", "HKCU\\Software\\dezara", "/f")
        elif "lang" in before:
            wine_reg("add", "HKCU\\Software\\dezara", "/v", "lang", "/t", "REG_SZ", "/d", before["lang"], "/f")
        else:
            wine_reg("delete", "HKCU\\Software\\dezara", "/v", "lang", "/f")

    def undo(self):
        self._restore_desktop()
        self._restore_lang()
        self.end_launchers()
        self.unmap_d()
        for name in self._keys:
            wine_prefix.reg_delete(f"{UNINSTALL_KEY}\\{name}")
        for p in self._files:
            if p.is_file() or p.is_symlink():
                p.unlink()
        for p in self._dirs:
            shutil.rmtree(p, ignore_errors=True)
        for suffix in SUFFIXES:
            shutil.rmtree(self.roaming / (self.name + suffix), ignore_errors=True)


def config(path):
    return read_ini(path / "config.ini")


def installer(make_launcher, server, exe_name, **strings):
    d = make_launcher("dl", exe_name=exe_name)
    d.set_strings(s106=server.base(), **strings)
    return d


def shell_log(folder):
    p = folder / "log" / "shell.log"
    return p.read_text(encoding="utf-8", errors="replace") if p.exists() else ""


def wait_started(folder, line, timeout=60):
    """The installed launcher's own log shows the command line it was given."""
    return harness.wait_until(lambda: line in shell_log(folder), timeout, 0.3, f"{line!r} in the launcher's log")


def run_to_end(inst, *args, timeout=90):
    proc = inst.start(*args)
    assert proc.wait(timeout=timeout) == 0
    return proc
