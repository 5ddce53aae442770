"""The executable itself: format, start-up, the application window, and the
browser sub-process path."""
import struct

import pytest

import harness


def pe_header(path):
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
    return machine, magic, subsystem


def test_executable_is_pe32_gui_i686():
    machine, magic, subsystem = pe_header(harness.BIN / "ruzevod.exe")
    assert machine == 0x14C      # i386
    assert magic == 0x10B        # PE32
    assert subsystem == 2        # Windows GUI


def test_application_window_runs_and_quits_with_zero(launcher):
    # Without config.ini the plain launcher shows the error from inside its
    # window's creation; OK ends the run with 0. (The running window's
    # captionless, layered style is checked in test_plain_start.)
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert box["text"].startswith("open file failed!")
    wnd = probe.wait_window("Launcher_RuZevod", timeout=30)

    # Without a loader nothing may end the run through WM_CLOSE.
    probe.close(wnd["hwnd"])
    with pytest.raises(Exception):
        proc.wait(timeout=2)
    assert probe.top_windows("Launcher_RuZevod")

    probe.press("OK")
    assert proc.wait(timeout=30) == 0


@pytest.mark.parametrize("args", [
    ["--no-sandbox"],
    ["--type=renderer", "--no-sandbox-extra"],
    ["x--no-sandbox"],
])
def test_browser_subprocess_without_library_exits_minus_one(launcher, args):
    assert launcher.run_exit_code(*args) == -1
    assert not (launcher.root / "log").exists(), "no log in the sub-process path"
