"""Test harness: the build's Wine environment, launcher folders, the window
probe, and bounded waits. Every process started here is ended by its own id."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

BUILD_DIR = Path(os.environ.get("LAUNCHER_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
BIN = BUILD_DIR / "bin"
WINE_RUN = BUILD_DIR / "wine-run"


def wait_until(pred, timeout, interval=0.1, what="condition"):
    """Polls pred until it returns a truthy value; raises after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


_env_cache = None


def wine_env():
    """Environment for wine commands in the build's prefix (display, prefix, HOME)."""
    global _env_cache
    if _env_cache is None:
        with tempfile.TemporaryFile() as f:
            subprocess.run([str(WINE_RUN), "--env"], check=True, stdin=subprocess.DEVNULL, stdout=f,
                           timeout=600)
            f.seek(0)
            out = f.read().decode()
        env = dict(os.environ)
        for line in out.splitlines():
            if not line.startswith("export "):
                continue
            for part in _split_exports(line[len("export "):]):
                k, _, v = part.partition("=")
                env[k] = v
        env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree=d;mshtml=d"
        env.setdefault("LANG", "C.UTF-8")
        _env_cache = env
    return dict(_env_cache)


def _split_exports(text):
    # bash's printf %q output: KEY=value pairs separated by spaces, backslash escapes
    parts, cur, esc, quote = [], "", False, None
    for ch in text:
        if esc:
            cur += ch
            esc = False
        elif ch == "\\":
            esc = True
        elif quote:
            if ch == quote:
                quote = None
            else:
                cur += ch
        elif ch in "'\"":
            quote = ch
        elif ch == " ":
            if cur:
                parts.append(cur)
            cur = ""
        else:
            cur += ch
    if cur:
        parts.append(cur)
    return parts


def run_tool(name, *args, timeout=60, check=True):
    """Runs one of the build's Windows tools under Wine and returns its stdout.
    Output goes through files, not pipes: a Wine helper process started on
    demand (the desktop) inherits the tool's stdio and may outlive it."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(["wine", str(BIN / f"{name}.exe"), *map(str, args)], env=wine_env(),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
    if check and proc.returncode != 0:
        raise RuntimeError(f"{name} {args} failed ({proc.returncode}): {stderr}")
    return stdout


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip().startswith("{")]


def screen():
    """The test display as (width, height, RGB bytes), read through X."""
    with tempfile.TemporaryFile() as out:
        subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=wine_env(), stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
        out.seek(0)
        data = out.read()
    # Binary PPM: "P6", width, height, maximum value, one whitespace byte, then the pixels.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]


class Probe:
    """The window probe, scoped to processes whose image path ends with `image`."""

    def __init__(self, image):
        self.image = image

    def windows(self):
        return json_lines(run_tool("winprobe", "list", self.image))

    def top_windows(self, cls=None):
        return [w for w in self.windows() if w["depth"] == 0 and (cls is None or w["class"] == cls)]

    def message_boxes(self):
        return json_lines(run_tool("winprobe", "msgbox", self.image))

    def wait_message_box(self, timeout=30):
        return wait_until(lambda: (self.message_boxes() or [None])[0], timeout, 0.3, "a message box")

    def press(self, button):
        run_tool("winprobe", "press", self.image, button)

    def close(self, hwnd):
        run_tool("winprobe", "close", hwnd)

    def quit(self, hwnd):
        run_tool("winprobe", "quit", hwnd)

    def wait_window(self, cls, timeout=30, visible=None):
        def find():
            for w in self.top_windows(cls):
                if visible is None or w["visible"] == visible:
                    return w
            return None
        return wait_until(find, timeout, 0.3, f"a window of class {cls}")


class LauncherDir:
    """A per-test install folder holding a copy of the launcher (or another name)."""

    def __init__(self, root: Path, exe_name="ruzevod.exe"):
        self.root = root
        self.root.mkdir(parents=True, exist_ok=True)
        self.exe = root / exe_name
        shutil.copy2(BIN / "ruzevod.exe", self.exe)
        self.procs = []

    @property
    def image(self):
        # Wine reports Z:\path\with\backslashes: the whole path, so processes
        # of other tests (same folder and file names) never match.
        return "Z:" + str(self.exe.resolve()).replace("/", "\\")

    def probe(self):
        return Probe(self.image)

    def set_strings(self, **entries):
        """set_strings(s106="http://...") patches string-table entries of the copy."""
        args = [f"{k.lstrip('s')}={v}" for k, v in entries.items()]
        run_tool("rcpatch", self.exe, *args)

    def write(self, rel, text, encoding="utf-8"):
        p = self.root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding=encoding)
        return p

    def start(self, *args, env=None, stderr=None):
        """Starts the launcher; env adds variables (a kill point: RUZEVOD_KILL_AT, WINEDEBUG); stderr names a
        file that gets the process's error output, where Wine reports a crash."""
        err = open(stderr, "wb") if stderr else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(["wine", str(self.exe), *args], env={**wine_env(), **(env or {})},
                                    cwd=self.root, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        finally:
            if stderr:
                err.close()
        self.procs.append(proc)
        return proc

    def run_exit_code(self, *args, timeout=60):
        """Runs the launcher to its end and returns the full 32-bit exit code."""
        out = run_tool("winprobe", "run", int(timeout * 1000), self.exe, *args, timeout=timeout + 30)
        result = json_lines(out)[0]
        if "exit_code" not in result:
            raise RuntimeError(f"launcher did not finish: {result}")
        return result["exit_code"]

    def stop_all(self):
        for proc in self.procs:
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass


def exit_code_of(proc, timeout):
    """Waits (bounded) for a launcher started with LauncherDir.start; Linux
    reports the low 8 bits of the Windows exit code."""
    return proc.wait(timeout=timeout)
