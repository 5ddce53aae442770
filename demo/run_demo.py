"""Runs the launcher in a demo folder under Wine + Xvfb and saves a
screenshot of the screen while it runs (demo/run/)."""
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import harness  # noqa: E402


def screenshot(path):
    env = harness.wine_env()
    subprocess.run(["import", "-window", "root", str(path)], env=env, check=True, timeout=60,
                   stdin=subprocess.DEVNULL)


def main():
    out = REPO / "demo" / "run"
    out.mkdir(parents=True, exist_ok=True)
    app = harness.LauncherDir(out / "app")
    try:
        proc = app.start()
        probe = app.probe()
        wnd = probe.wait_window("Launcher_RuZevod", timeout=120)
        print(f"launcher running: window {wnd['class']} at {wnd['rect']}")
        shot = out / "screen.png"
        screenshot(shot)
        print(f"screenshot: {shot}")
        probe.quit(wnd["hwnd"])
        code = proc.wait(timeout=60)
        print(f"launcher exited with {code}")
        return 0 if code == 0 else 1
    finally:
        app.stop_all()


if __name__ == "__main__":
    sys.exit(main())
