#!/usr/bin/python3
"""Cold start on the demo road: milliseconds from starting the launcher until
its first window is visible, each run from a fresh copy of the demo's
launcher folder (nothing downloaded yet), served by the demo server.

    start_time.py <runs>      (LAUNCHER_BUILD_DIR names the build)

Prints one number per run; a first run that is not counted warms Wine up."""
import json
import shutil
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "demo"))

import harness  # noqa: E402
from run_demo import CLASS, serve_demo  # noqa: E402
from servers import ScriptedServer  # noqa: E402


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        server = ScriptedServer()
        try:
            serve_demo(server, tmp / "skin", tmp / "packages")
            template = harness.LauncherDir(tmp / "template")
            template.set_strings(s106=server.base())
            shutil.copy2(REPO / "demo" / "app" / "config.ini", template.root / "config.ini")
            for i in range(runs + 1):
                app = tmp / f"run{i}"
                shutil.copytree(template.root, app)
                exe = "Z:" + str((app / "ruzevod.exe").resolve()).replace("/", "\\")
                out = harness.run_tool("winprobe", "firstwindow", 60000, CLASS, exe,
                                       "token=tk-demo&org_cmd=open%20lobby", timeout=90, check=False)
                result = harness.json_lines(out)[0] if harness.json_lines(out) else {"error": out}
                if "ms" not in result:
                    print(f"start {i}: {result}", file=sys.stderr)
                    return 1
                if i > 0:
                    print(f"{result['ms']:.1f}", flush=True)
        finally:
            server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
