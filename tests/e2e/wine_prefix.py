"""What a run leaves in the build's Wine prefix outside the launcher folder
(roaming application data, the current user's registry), and the Windows
processes started from a launcher folder by the launcher itself."""
import os
import signal
import subprocess
import tempfile
from pathlib import Path

import harness


def drive_c():
    return Path(harness.wine_env()["WINEPREFIX"]) / "drive_c"


def roaming_dir():
    """The current user's roaming application-data folder (as Wine lays it out)."""
    users = drive_c() / "users"
    for name in (os.environ.get("USER"), "root"):
        if name and (users / name / "AppData" / "Roaming").is_dir():
            return users / name / "AppData" / "Roaming"
    found = sorted(p for p in users.glob("*/AppData/Roaming") if p.parent.parent.name != "Public")
    return found[0]


def _reg(*args, timeout=60):
    with tempfile.TemporaryFile() as out:
        proc = subprocess.run(["wine", "reg", *args], env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        return proc.returncode, out.read().decode("utf-8", "replace")


def reg_value(key, name):
    """A REG_SZ value under HKEY_CURRENT_USER, or None when the key or value is missing."""
    code, out = _reg("query", f"HKCU\\{key}", "/v", name)
    if code != 0:
        return None
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[0] == name and parts[1] == "REG_SZ":
            return parts[2]
        if len(parts) == 2 and parts[0] == name and parts[1] == "REG_SZ":
            return ""
    return None


def reg_delete(key):
    _reg("delete", f"HKCU\\{key}", "/f")


def processes_of(exe: Path):
    """Linux pids and Windows argument lists of the running Windows processes
    whose image is `exe`. Wine shows a process's command line as its argv: the
    Unix path for one started from Linux, the Windows path for one started by
    another Windows process."""
    unix = str(exe)
    windows = ("z:" + unix.replace("/", "\\")).lower()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        while argv and not argv[-1]:
            argv.pop()
        args = [a.decode("utf-8", "replace") for a in argv]
        if args and (args[0] == unix or args[0].lower() == windows):
            found.append((int(entry.name), args[1:]))
    return found


def end_processes_of(exe: Path):
    """Ends, by id, the Windows processes running `exe` that the test did not start itself."""
    for pid, _ in processes_of(exe):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
