"""The uninstaller: installed by the installer first, then run as the
folder's uninstall.exe. The first stage asks when the installation said so
and hands over to its copy in the temporary folder; the copy removes the
shortcut, the uninstall entry and the installed entries, and nothing else."""
import os
import shutil
import subprocess
from pathlib import PureWindowsPath

import pytest

import harness
import wine_prefix
from install_env import (OTHER_ENTRY, UNINSTALL_KEY, InstallEnv, InstallSite, config, installer, run_to_end,
                         wait_started, wine_reg)

TEMP_COPY = "temp_ruzevod_uninstall.exe"
CORRUPTED = "config.ini is corrupted! Cannot be uninstalled!"
LISTED = ["libs", "res", "skin", "log", "tmp", "config.ini", "ruzevod.exe", "uninstall.exe"]


@pytest.fixture
def env(tmp_path):
    e = InstallEnv(tmp_path)
    e.map_d()
    e.track_file(e.temp / TEMP_COPY)
    e.track_file(e.roaming / "ruzevod_uninstall.log")
    yield e
    e.undo()


class Installed:
    """An installation made by the installer, its launcher already ended."""

    def __init__(self, env, make_launcher, server, install_path=None, prompt="false", display_name="Demo Game",
                 launcher_runs=False):
        self.env = env
        self.name = install_path or env.name
        env.key(self.name)
        InstallSite(server, "rzgame", "web", self.name, name=display_name, prompt=prompt)
        env.shortcut(display_name)
        run_to_end(installer(make_launcher, server, "rzgame-web.exe"))
        self.folder = next(p for p in env.d_root.iterdir() if p.is_dir())
        # The name the installer chose: a player's own shortcut may have had the plain one.
        self.link = env.shortcut(PureWindowsPath(config(self.folder)["shell-uninstall"]["desktop_link"]).stem)
        wait_started(self.folder, "wcmd:")
        if not launcher_runs:
            self.end_launcher()
        # A kill in the middle of a save of config.ini leaves the save's temporary file.
        (self.folder / "config.ini.tmp").unlink(missing_ok=True)
        # Started from inside the folder (a shortcut or Explorer would do so);
        # the launcher's run has made some of the listed entries already.
        for entry in ("libs", "res", "skin", "tmp"):
            (self.folder / entry / "x").mkdir(parents=True, exist_ok=True)
            (self.folder / entry / "x" / "f.bin").write_bytes(b"x")
        self.procs = []

    def end_launcher(self):
        self.env.stop_launchers()

    def start(self, cwd=None):
        """Starts the first stage; the test's process, ended by id after the test."""
        proc = subprocess.Popen(["wine", str(self.folder / "uninstall.exe")], env=harness.wine_env(),
                                cwd=cwd or self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        return proc

    def first_stage_probe(self):
        return harness.Probe(f"\\{self.folder.name}\\uninstall.exe")

    def second_stage_probe(self):
        return harness.Probe(f"\\{TEMP_COPY}")

    def wait_second_stage(self, timeout=90):
        """The copy runs on from the temporary folder: wait (bounded) until it ended."""
        harness.wait_until(lambda: not self.env.pids_of(self.folder.name, TEMP_COPY), timeout, 0.3,
                           "the second stage to end")

    def uninstall(self, cwd=None):
        proc = self.start(cwd)
        assert proc.wait(timeout=60) == 0
        self.wait_second_stage()

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait(timeout=10)
        for pid in self.env.pids_of(self.folder.name, TEMP_COPY):
            os.kill(pid, 9)

    def untouched(self):
        assert self.env.entry(self.name) is not None
        assert self.link.exists()
        for entry in LISTED:
            assert (self.folder / entry).exists(), entry


@pytest.fixture
def installed(env, make_launcher, http_server):
    made = []

    def make(**kw):
        i = Installed(env, make_launcher, http_server, **kw)
        made.append(i)
        return i
    yield make
    for i in made:
        i.stop()


def uninstall_log(env):
    return (env.roaming / "ruzevod_uninstall.log").read_text(encoding="utf-8")


def test_removes_shortcut_entry_and_listed_entries_keeping_a_players_files(env, installed):
    inst = installed()
    (inst.folder / "saves").mkdir()
    (inst.folder / "saves" / "s1.dat").write_bytes(b"player's save")
    inst.uninstall(cwd=inst.folder / "log")

    assert not inst.link.exists()
    assert env.entry() is None
    assert sorted(p.name for p in inst.folder.iterdir()) == ["saves"]
    assert (inst.folder / "saves" / "s1.dat").read_bytes() == b"player's save"
    assert (env.temp / TEMP_COPY).exists()

    log = uninstall_log(env)
    assert f"reg_base=Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall, install_name={env.name}" in log
    assert "change dir to parent!" in log
    assert log.count("file_path:") == 8
    assert "uninstall finished" in log


def test_without_other_files_the_folder_goes_too(env, installed):
    inst = installed()
    inst.uninstall()
    assert not inst.folder.exists()
    assert env.entry() is None
    assert not inst.link.exists()


# Names a plain Win32 path cannot reach: a trailing dot or space is cut off,
# and a path this long needs the long-path opt-in on Windows (Wine has no
# limit). The unpacker writes them all through the "\\?\" form.
LONG_FORM_ONLY = {
    "trailing dot": ["res", "cache", "level1."],
    "trailing space": ["res", "cache", "level2 "],
    "longer than 300": ["res", *[f"chapter{i:02}_" + "d" * 40 for i in range(6)], "level3.pak"],
}


@pytest.mark.parametrize("case", LONG_FORM_ONLY)
def test_files_only_the_long_form_reaches_are_removed(env, installed, case):
    env.set_lang("en")
    inst = installed()
    parts = LONG_FORM_ONLY[case]
    if case == "longer than 300":
        assert len("\\".join(["D:", inst.folder.name, *parts])) > 300
    planted = inst.folder.joinpath(*parts)
    planted.parent.mkdir(parents=True, exist_ok=True)
    planted.write_bytes(b"x")

    assert inst.start().wait(timeout=60) == 0
    # An uninstall that did not finish waits at its box: tell it at once.
    probe = inst.second_stage_probe()
    ended = harness.wait_until(
        lambda: not env.pids_of(inst.folder.name, TEMP_COPY) or probe.message_boxes(), 90, 0.3,
        "the second stage to end or show a box")
    if ended is not True:
        why = [line for line in uninstall_log(env).splitlines() if "failed" in line or "did not" in line]
        pytest.fail(f"{ended[0]['text']} {why}")
    assert not inst.folder.exists(), sorted(str(p.relative_to(inst.folder)) for p in inst.folder.rglob("*"))
    assert env.entry() is None
    assert not inst.link.exists()
    assert "uninstall finished" in uninstall_log(env)


@pytest.mark.parametrize("lang, text, caption", [
    ("en", "Are you sure you want to uninstall the game?", "Uninstall game"),
    ("kr", "게임을 마운트 해제하시겠습니까?", "게임 제거"),
    ("tw", "你確認要卸載遊戲？", "卸載遊戲"),
    ("EN", "你确认要卸载游戏？", "卸载游戏"),
    (None, "你确认要卸载游戏？", "卸载游戏"),
])
def test_prompt_in_the_users_language_and_cancel_changes_nothing(env, installed, lang, text, caption):
    env.set_lang(lang)
    inst = installed(prompt="true")
    proc = inst.start()
    probe = inst.first_stage_probe()
    box = probe.wait_message_box(timeout=60)
    assert (box["text"], box["caption"]) == (text, caption)
    probe.press("Cancel")
    assert proc.wait(timeout=30) == 0
    assert not (env.temp / TEMP_COPY).exists(), "no copy made"
    inst.untouched()


def test_prompt_ok_uninstalls(env, installed):
    env.set_lang("en")
    inst = installed(prompt="true")
    proc = inst.start()
    probe = inst.first_stage_probe()
    probe.wait_message_box(timeout=60)
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    inst.wait_second_stage()
    assert not inst.folder.exists()
    assert env.entry() is None


@pytest.mark.parametrize("damage", ["config.ini deleted", "a bad line"])
def test_corrupted_config_is_reported_and_nothing_removed(env, installed, damage):
    inst = installed()
    cfg = inst.folder / "config.ini"
    if damage == "config.ini deleted":
        cfg.unlink()
    else:
        cfg.write_text(cfg.read_text(encoding="utf-8") + "this line is bad\n", encoding="utf-8")
    proc = inst.start()
    assert proc.wait(timeout=60) == 0
    probe = inst.second_stage_probe()
    box = probe.wait_message_box(timeout=60)
    assert (box["text"], box["caption"]) == (CORRUPTED, "error")
    probe.press("OK")
    inst.wait_second_stage()
    assert env.entry() is not None
    assert inst.link.exists()
    for entry in LISTED:
        assert (inst.folder / entry).exists() or entry == "config.ini", entry


def test_hostile_record_touches_nothing_outside(env, installed, tmp_path):
    inst = installed()
    victim = env.d_root / "victim"
    (victim / "keep").mkdir(parents=True)
    (victim / "keep" / "k.txt").write_text("keep")
    absolute = env.track_dir(env.roaming / f"{env.name}_abs")
    absolute.mkdir()
    (absolute / "k.txt").write_text("keep")
    linked = tmp_path / "linked"
    linked.mkdir()
    (linked / "k.txt").write_text("keep")
    # "libs" as a link out of the folder: only the link may go.
    shutil.rmtree(inst.folder / "libs")
    os.symlink(linked, inst.folder / "libs")
    other = f"{env.name}_other"
    env.key(other)
    wine_reg("add", f"HKCU\\{UNINSTALL_KEY}\\{other}", "/v", "DisplayName", "/d", "other", "/f")
    elsewhere = env.track_file(env.roaming / f"{env.name}.lnk")
    elsewhere.write_text("not on the desktop")

    user = env.roaming.parent.parent.name
    text = (inst.folder / "config.ini").read_text(encoding="utf-8")
    lines = []
    for line in text.splitlines():
        key = line.partition("=")[0]
        if key == "install_files":
            line = f"install_files=log,libs,,..\\victim,C:\\users\\{user}\\AppData\\Roaming\\{absolute.name}"
        elif key == "reg_path":
            line = f"reg_path={UNINSTALL_KEY}\\{other}"
        elif key == "desktop_link":
            line = f"desktop_link=C:\\users\\{user}\\AppData\\Roaming\\{elsewhere.name}"
        lines.append(line)
    (inst.folder / "config.ini").write_text("\n".join(lines) + "\n", encoding="utf-8")

    # Wine cannot delete a Unix link to a folder: "libs" stays, and with it
    # what uninstalls the installation again; the player is told.
    env.set_lang("en")
    proc = inst.start()
    assert proc.wait(timeout=60) == 0
    probe = inst.second_stage_probe()
    box = probe.wait_message_box(timeout=60)
    assert box["text"].startswith("The uninstall did not finish"), box
    probe.press("OK")
    inst.wait_second_stage()
    assert (linked / "k.txt").read_text() == "keep"
    assert env.entry() is not None and inst.link.exists()
    assert (inst.folder / "config.ini").exists() and (inst.folder / "uninstall.exe").exists()
    assert "uninstall did not finish, still there: libs" in uninstall_log(env)

    os.unlink(inst.folder / "libs")
    inst.uninstall()
    assert not (inst.folder / "log").exists()
    assert (victim / "keep" / "k.txt").read_text() == "keep"
    assert (absolute / "k.txt").read_text() == "keep"
    assert (linked / "k.txt").read_text() == "keep"
    assert (inst.folder / "res").exists() and (inst.folder / "ruzevod.exe").exists()
    assert env.entry(other) is not None
    assert env.entry() is None, "the entry of install_name itself goes"
    assert elsewhere.exists()
    assert inst.link.exists(), "the recorded desktop_link named another file"
    log = uninstall_log(env)
    assert log.count("file_path:") == 2
    assert "install_files entry refused: ..\\victim" in log


def test_suffixed_folder_uninstalls_completely(env, installed):
    (env.d_root / env.name).write_text("someone else's file")
    inst = installed()
    assert inst.folder.name == f"{env.name}_webgame"
    inst.uninstall()
    assert not inst.folder.exists()
    assert env.entry() is None
    assert not inst.link.exists()
    assert (env.d_root / env.name).read_text() == "someone else's file"


def test_folder_with_spaces_uninstalls_completely(env, installed):
    inst = installed(install_path=f"My {env.name} Game", display_name=f"Demo {env.name}")
    assert " " in inst.folder.name
    inst.uninstall()
    assert not inst.folder.exists()
    assert env.entry(inst.name) is None
    assert not inst.link.exists()


def test_running_launcher_is_reported_and_nothing_changes_until_it_ends(env, installed):
    env.set_lang("tw")
    inst = installed(launcher_runs=True)
    assert env.pids_of(inst.folder.name, "ruzevod.exe"), "the installed launcher runs"
    proc = inst.start()
    assert proc.wait(timeout=60) == 0
    probe = inst.second_stage_probe()
    box = probe.wait_message_box(timeout=60)
    assert (box["text"], box["caption"]) == ("遊戲正在運行，請關閉遊戲後再試。", "卸載遊戲")
    probe.press("OK")
    inst.wait_second_stage()
    inst.untouched()
    assert (inst.folder / "libs" / "x" / "f.bin").exists()
    assert "uninstall finished" not in uninstall_log(env)

    inst.end_launcher()
    inst.uninstall()
    assert not inst.folder.exists()
    assert env.entry() is None
    assert not inst.link.exists()
    assert "uninstall finished" in uninstall_log(env)


def test_players_shortcut_of_the_same_name_outlives_install_and_uninstall(env, installed):
    players = env.shortcut("Demo Game")
    players.write_bytes(b"the player's own shortcut")
    inst = installed()
    assert inst.link.name == "Demo Game (2).lnk"
    inst.uninstall()
    assert players.read_bytes() == b"the player's own shortcut"
    assert not inst.link.exists()
    assert not inst.folder.exists()
    assert env.entry() is None


@pytest.mark.parametrize("earlier", ["as it was made", "made read-only"])
def test_reinstall_after_the_player_freed_the_name_leaves_no_shortcut_of_ours_behind(env, installed, make_launcher,
                                                                                       http_server, earlier):
    players = env.shortcut("Demo Game")
    players.write_bytes(b"the player's own shortcut")
    others = env.shortcut("Demo Game (3)")
    others.write_bytes(b"another of the player's")
    inst = installed()
    assert inst.link.name == "Demo Game (2).lnk"
    if earlier == "made read-only":
        os.chmod(inst.link, 0o444)  # what Wine shows as the read-only attribute (attrib +r)
    players.unlink()
    run_to_end(installer(make_launcher, http_server, "rzgame-web.exe"))
    wait_started(inst.folder, "wcmd:")
    inst.end_launcher()
    # One shortcut of ours, and it is the one recorded.
    assert PureWindowsPath(config(inst.folder)["shell-uninstall"]["desktop_link"]).name == "Demo Game.lnk"
    assert players.exists()
    assert not inst.link.exists()
    inst.uninstall()
    assert env.entry() is None
    assert not players.exists()
    assert not inst.link.exists()
    assert others.read_bytes() == b"another of the player's"


def test_reinstall_under_a_display_name_in_another_case_keeps_its_one_shortcut(env, installed, make_launcher,
                                                                              http_server):
    # Windows (and Wine) take "ärger X.lnk" for the file "Ärger X.lnk" is.
    inst = installed(display_name="\u00c4rger X")
    env.shortcut("\u00e4rger X")
    InstallSite(http_server, "rzgame", "web", inst.name, name="\u00e4rger X")
    run_to_end(installer(make_launcher, http_server, "rzgame-web.exe"))
    wait_started(inst.folder, "wcmd:")
    inst.end_launcher()

    def ours():
        return [p.name for p in env.desktop.iterdir() if p.name.casefold().startswith("\u00e4rger x")]
    assert len(ours()) == 1, ours()
    recorded = PureWindowsPath(config(inst.folder)["shell-uninstall"]["desktop_link"]).name
    assert recorded.casefold() == ours()[0].casefold()
    inst.uninstall()
    assert ours() == []
    assert env.entry() is None


def test_shortcut_on_a_desktop_on_a_network_share_is_removed(env, installed):
    desktop, unc = env.move_desktop_to_share()
    inst = installed()
    assert config(inst.folder)["shell-uninstall"]["desktop_link"] == f"{unc}\\Demo Game.lnk"
    link = desktop / "Demo Game.lnk"
    assert link.exists()
    inst.uninstall()
    assert not link.exists(), uninstall_log(env)
    assert env.entry() is None
    assert not inst.folder.exists()
    assert "uninstall finished" in uninstall_log(env)


@pytest.mark.parametrize("case, entry_stays, link_stays", [
    ("entry of another program", True, False),
    ("entry of another folder", True, False),
    ("entry naming the folder in another case and with slashes", False, False),
    ("a copy of the folder", True, True),
    ("player's file at the shortcut's name", False, True),
])
def test_entry_and_shortcut_go_only_when_they_are_this_installations(env, installed, case, entry_stays,
                                                                     link_stays):
    inst = installed()
    original = inst.folder
    if case == "entry of another program":
        wine_prefix.reg_delete(env.key())
        env.write_entry(OTHER_ENTRY)
    elif case == "entry of another folder":
        env.write_entry({"UninstallString": f"\"D:\\{env.name}_wg\\uninstall.exe\""})
    elif case.startswith("entry naming the folder"):
        env.write_entry({"UninstallString": f"D:/{env.name.upper()}/UNINSTALL.EXE"})
    elif case == "a copy of the folder":
        # Two folders claim one entry and one shortcut: both stay the first's.
        inst.folder = env.d_root / f"{env.name}_wg"
        shutil.copytree(original, inst.folder, symlinks=True)
    else:
        inst.link.write_bytes(b"the player's own")
    entry = env.entry()
    link = inst.link.read_bytes()

    inst.uninstall()
    assert not inst.folder.exists()
    assert env.entry() == (entry if entry_stays else None)
    assert (inst.link.read_bytes() == link) if link_stays else not inst.link.exists()
    if inst.folder != original:
        assert (original / "ruzevod.exe").exists() and (original / "config.ini").exists()
    log = uninstall_log(env)
    assert ("uninstall entry" in log) == entry_stays, log
    assert ("desktop_link does not lead" in log) == link_stays, log


def test_copy_that_cannot_be_made_is_reported_and_nothing_runs(env, installed):
    inst = installed()
    (env.temp / TEMP_COPY).mkdir()  # in the way of the copy
    env.track_dir(env.temp / TEMP_COPY)
    proc = inst.start()
    probe = inst.first_stage_probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error" and box["text"].startswith("Cannot start the uninstaller from "), box
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert not env.pids_of(inst.folder.name, TEMP_COPY)
    inst.untouched()
