"""The installer: run under an installer's file name against a local
configuration server, it installs itself for the game (folder, copies,
uninstall entry, config.ini, desktop shortcut) and starts the installed
launcher; failures end with a message and leave nothing behind."""
import threading

import pytest

import harness
from install_env import (GAME_ID, OTHER_ENTRY, PROJECT, PUBLISHER, InstallEnv, InstallSite, config, installer,
                         run_to_end, shell_log, wait_started)

KILL_EXIT_CODE = 86


@pytest.fixture
def env(tmp_path):
    e = InstallEnv(tmp_path)
    e.map_d()
    yield e
    e.undo()


def test_plain_installer_name_installs_registers_and_starts_the_launcher(env, make_launcher, http_server):
    InstallSite(http_server, "rzgame", "web", env.name, name="Demo Game")
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    link = env.shortcut("Demo Game")
    run_to_end(inst)

    folder = env.d_root / env.name
    exe = inst.exe.read_bytes()
    assert (folder / "ruzevod.exe").read_bytes() == exe
    assert (folder / "uninstall.exe").read_bytes() == exe

    cfg = config(folder)
    assert cfg["game"] == {"app_plat_params": "", "game_id": "1001", "name": "Demo Game", "platform": "web",
                           "project_code": "demo"}
    win_folder = f"d:\\{env.name}".lower()
    assert cfg["shell-uninstall"] == {
        "desktop_link": "C:\\users\\root\\Desktop\\Demo Game.lnk".replace("root", env.roaming.parent.parent.name),
        "install_files": "libs,res,skin,log,tmp,config.ini,ruzevod.exe,uninstall.exe",
        "install_name": env.name, "prompt": "false",
        "reg_path": f"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{env.name}"}

    entry = env.entry()
    assert entry["DisplayIcon"].lower() == f"{win_folder}\\ruzevod.exe web"
    assert entry["DisplayName"] == "Demo Game"
    assert entry["DisplayVersion"] == "1.0.0.1"
    assert entry["Publisher"] == PUBLISHER
    assert entry["UninstallString"].lower() == f"\"{win_folder}\\uninstall.exe\""

    lnk = env.read_link(link)
    assert lnk["target"].lower() == f"{win_folder}\\ruzevod.exe"
    assert lnk["args"] == "web"
    assert lnk["workdir"].lower() == win_folder

    wait_started(folder, "wcmd: token=&org_cmd=\n")
    assert env.pids_of(f"\\{env.name}\\", "ruzevod.exe"), "the installed launcher runs"
    assert "launch_cmd:token=&org_cmd=" in (folder / "log" / "install-shell.log").read_text(encoding="utf-8")


def test_parameters_token_and_fc_source(env, make_launcher, http_server):
    name = f"Demo {env.name}"
    InstallSite(http_server, "rzgame", "web", env.name, name=name, prompt=None)
    inst = installer(make_launcher, http_server, "rzgame-web_a_b-tok123.exe")
    link = env.shortcut(name)
    run_to_end(inst, "--source=FC", "x=1")

    folder = env.d_root / env.name
    cfg = config(folder)
    assert cfg["game"]["app_plat_params"] == "a,b"
    assert cfg["game"]["platform"] == "web"
    assert "desktop_link" not in cfg["shell-uninstall"]
    assert cfg["shell-uninstall"]["prompt"] == "true"  # the server did not say
    assert not link.exists()
    assert env.entry()["DisplayIcon"].lower().endswith("\\ruzevod.exe web")

    wait_started(folder, "wcmd: token=tok123&org_cmd=%2D%2Dsource%3DFC+x%3D1\n")
    assert "token: tok123" in shell_log(folder)


def assert_nothing_left(env, inst, display_name="Demo Game", entry=None):
    assert not any(env.d_root.iterdir()), list(env.d_root.iterdir())
    assert env.entry() == entry
    assert not env.shortcut(display_name).exists()
    assert not env.roaming_dir().exists()
    assert not (inst.root / "log").exists()


@pytest.mark.parametrize("case", ["no install document", "game document 404", "name without the pattern",
                                  "empty project_code", "empty install_path", "install_path naming the parent",
                                  "install_path with a separator", "parameter config.ini cannot hold",
                                  "entry of another program", "entry without a publisher"])
def test_failure_shows_the_reason_and_leaves_nothing(env, make_launcher, http_server, case):
    site = InstallSite(http_server, "rzgame", "web", env.name)
    exe_name = "rzgame-web.exe"
    strings = {}
    expected = None
    entry = None
    if case == "no install document":
        del http_server.routes["/shell/apps/rzgame.ini"]
        expected = "get app config failed!"
    elif case == "game document 404":
        del http_server.routes["/games/demo/1001/configs/game.ini"]
        expected = "404"
    elif case == "name without the pattern":
        exe_name = "rzgame.exe"
        expected = "invalid format exe name!"
    elif case == "empty project_code":
        site.app_doc["shell-install"]["project_code"] = ""
        expected = "get app config failed!"
    elif case == "empty install_path":
        site.game_doc["shell-install"]["install_path"] = ""
        expected = "install_path"
    elif case == "install_path naming the parent":
        site.game_doc["shell-install"]["install_path"] = ".."
        expected = "install_path"
    elif case == "install_path with a separator":
        site.game_doc["shell-install"]["install_path"] = f"Games\\{env.name}"
        expected = "install_path"
    elif case == "parameter config.ini cannot hold":
        # Names from the string table: the file name then only carries parameters.
        strings = {"s104": "rzgame", "s105": "web"}
        exe_name = "rzsetup_a_b#1.exe"
        expected = "[game] app_plat_params"
    elif case.startswith("entry "):
        # Someone else's program under the install name: never taken over,
        # nor its empty folder written into.
        entry = OTHER_ENTRY if case == "entry of another program" else {"DisplayName": "Other App"}
        env.write_entry(entry)
        (env.d_root / env.name).mkdir()
        expected = f"install_path \"{env.name}\" is the uninstall entry of another program"
    inst = installer(make_launcher, http_server, exe_name, **strings)
    proc = inst.start()
    probe = inst.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert expected in box["text"], box["text"]
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    if entry:
        assert not any((env.d_root / env.name).iterdir())
        (env.d_root / env.name).rmdir()
    assert_nothing_left(env, inst, entry=entry)


def test_drive_choice_and_suffix(env, make_launcher, http_server):
    InstallSite(http_server, "rzgame", "web", env.name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")

    # A plain file of the install name on d: (someone else's): the next suffix.
    (env.d_root / env.name).write_text("not ours")
    run_to_end(inst)
    folder = env.d_root / f"{env.name}_webgame"
    assert config(folder)["shell-uninstall"]["install_name"] == env.name
    assert (env.d_root / env.name).read_text() == "not ours"
    assert (folder / "ruzevod.exe").exists()
    assert env.entry()["DisplayIcon"].lower() == f"d:\\{env.name.lower()}_webgame\\ruzevod.exe web"
    wait_started(folder, "wcmd:")
    env.end_launchers()


def test_non_fixed_d_drive_falls_back_to_the_roaming_folder(env, make_launcher, http_server):
    env.map_d("cdrom")
    InstallSite(http_server, "rzgame", "web", env.name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")
    run_to_end(inst)
    folder = env.roaming_dir()
    assert config(folder)["shell-uninstall"]["install_name"] == env.name
    assert not any(env.d_root.iterdir())
    wait_started(folder, "wcmd:")


def test_reinstall_keeps_the_record_and_replaces_both_executables(env, make_launcher, http_server):
    InstallSite(http_server, "rzgame", "web", env.name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")
    run_to_end(inst)
    folder = env.d_root / env.name
    wait_started(folder, "wcmd:")
    env.stop_launchers()

    with open(folder / "config.ini", "a", encoding="utf-8") as f:
        f.write("[extra]\nkeep=me\n")
    text = (folder / "config.ini").read_text(encoding="utf-8").replace("[game]\n", "[game]\npkg_ver=7\n")
    (folder / "config.ini").write_text(text, encoding="utf-8")
    (folder / "ruzevod.exe").write_bytes(b"old build")
    (folder / "uninstall.exe").write_bytes(b"old build")

    run_to_end(inst)
    cfg = config(folder)
    assert cfg["game"]["pkg_ver"] == "7"
    assert cfg["extra"] == {"keep": "me"}
    assert (folder / "ruzevod.exe").read_bytes() == inst.exe.read_bytes()
    assert (folder / "uninstall.exe").read_bytes() == inst.exe.read_bytes()
    assert sorted(p.name for p in env.d_root.iterdir()) == [env.name]


def test_reinstall_while_the_launcher_runs_changes_nothing(env, make_launcher, http_server):
    site = InstallSite(http_server, "rzgame", "web", env.name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")
    env.shortcut("New Name")
    run_to_end(inst)
    folder = env.d_root / env.name
    wait_started(folder, "wcmd:")
    # The launcher has saved what it records at its start (its [shell]
    # section); the installer's sections are then compared.
    harness.wait_until(lambda: "shell" in config(folder), 60, 0.3, "the launcher's own save of config.ini")
    installed = {k: config(folder)[k] for k in ("game", "shell-uninstall")}
    entry = env.entry()

    # The running launcher cannot be replaced: the second run says so and
    # leaves the working installation as it was.
    site.game_doc["game"]["name"] = "New Name"
    proc = inst.start()
    probe = inst.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert box["text"].startswith("copy file ") and "ruzevod.exe failed!" in box["text"], box["text"]
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert {k: config(folder)[k] for k in installed} == installed
    assert env.entry() == entry
    assert not env.shortcut("New Name").exists()
    assert sorted(p.name for p in folder.iterdir()) == ["config.ini", "log", "ruzevod.exe", "uninstall.exe"]


def test_players_shortcuts_of_that_name_stay_and_the_next_free_name_is_ours(env, make_launcher, http_server):
    InstallSite(http_server, "rzgame", "web", env.name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    players = {env.shortcut("Demo Game"): b"the player's own shortcut",
               env.shortcut("Demo Game (2)"): b"another of the player's"}
    for path, data in players.items():
        path.write_bytes(data)
    ours = env.shortcut("Demo Game (3)")
    next_free = env.shortcut("Demo Game (4)")
    folder = env.d_root / env.name
    for run in ("install", "reinstall"):  # a reinstall replaces its own shortcut where it is
        run_to_end(inst)
        wait_started(folder, "wcmd:")
        env.stop_launchers()
        assert {path: path.read_bytes() for path in players} == players, run
        assert env.read_link(ours)["target"].lower() == f"d:\\{env.name.lower()}\\ruzevod.exe", run
        assert config(folder)["shell-uninstall"]["desktop_link"].endswith("\\Demo Game (3).lnk"), run
        assert not next_free.exists(), run


def test_failed_reinstall_puts_back_the_shortcut_it_replaced(env, make_launcher, http_server):
    InstallSite(http_server, "rzgame", "web", env.name)
    InstallSite(http_server, "rzgame", "mobile", env.name)
    link = env.shortcut("Demo Game")
    run_to_end(installer(make_launcher, http_server, "rzgame-web.exe"))
    folder = env.d_root / env.name
    wait_started(folder, "wcmd:")
    env.stop_launchers()
    shortcut_before = link.read_bytes()
    config_before = (folder / "config.ini").read_bytes()
    entry = env.entry()

    # config.ini cannot be saved: the run fails after it replaced the shortcut.
    # (The launcher's kill may have cut a save of its own and left the file.)
    (folder / "config.ini.tmp").unlink(missing_ok=True)
    (folder / "config.ini.tmp").mkdir()
    inst = installer(make_launcher, http_server, "rzgame-mobile.exe")
    proc = inst.start()
    probe = inst.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert box["text"].startswith("write config.ini failed"), box["text"]
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert env.read_link(link)["args"] == "web"
    assert link.read_bytes() == shortcut_before
    assert env.entry() == entry
    assert (folder / "config.ini").read_bytes() == config_before


@pytest.mark.parametrize("point", ["install.entry_value#1", "install.entry_value#3"])
def test_installer_killed_while_writing_the_entry_is_followed_by_an_install_that_goes_ahead(env, make_launcher,
                                                                                              http_server, point):
    InstallSite(http_server, "rzgame", "web", env.name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")
    killed = inst.start(env={"RUZEVOD_KILL_AT": point})
    assert killed.wait(timeout=90) == KILL_EXIT_CODE
    log = (env.d_root / env.name / "log" / "install-shell.log").read_text(encoding="utf-8")
    assert "kill point install.entry_value reached" in log
    left = env.entry()

    # It died holding the install lock and with part of the entry written:
    # neither may stop the next installer, nor make it call the entry another program's.
    proc = inst.start()
    probe = inst.probe()

    def ended_or_box():
        if proc.poll() is not None:
            return "ended"
        return (probe.message_boxes() or [{}])[0].get("text")
    assert harness.wait_until(ended_or_box, 120, 0.3, "the installer to end") == "ended"
    assert proc.returncode == 0
    folder = next(p for p in env.d_root.iterdir() if (p / "config.ini").exists())
    assert config(folder)["shell-uninstall"]["install_name"] == env.name
    entry = env.entry()
    assert entry["Publisher"] == PUBLISHER
    assert entry["DisplayIcon"].lower() == f"d:\\{folder.name.lower()}\\ruzevod.exe web"
    assert entry["UninstallString"].lower() == f"\"d:\\{folder.name.lower()}\\uninstall.exe\""
    wait_started(folder, "wcmd:")
    # An entry of ours from its first value on.
    assert left and left["Publisher"] == PUBLISHER, left


def test_install_name_with_a_space_is_found_again(env, make_launcher, http_server):
    # First into the roaming folder (d: is no fixed drive), then with a fixed
    # d: that would be chosen for a new installation: the registered folder,
    # whose path holds a space, is used again.
    name = f"My {env.name}"
    env.map_d("cdrom")
    InstallSite(http_server, "rzgame", "web", name)
    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")
    env.key(name)
    run_to_end(inst)
    folder = env.roaming_dir(name)
    assert config(folder)["shell-uninstall"]["install_name"] == name
    wait_started(folder, "wcmd: token=&org_cmd=\n")  # the quoted path is the launcher's first argument
    env.end_launchers()

    env.map_d("fixed")
    run_to_end(inst)
    assert not any(env.d_root.iterdir()), "installed again where it was"
    assert config(folder)["shell-uninstall"]["install_name"] == name
    assert sorted(p.name for p in env.roaming.iterdir() if p.name.startswith("My ") and env.name in p.name) == [name]


def test_two_installers_started_together_make_one_installation(env, make_launcher, http_server):
    InstallSite(http_server, "rzgame", "web", env.name)
    # The first two requests of the game's document (one per installer) are
    # answered together, so both installers come to the folder choice at once.
    path = f"/games/{PROJECT}/{GAME_ID}/configs/game.ini"
    game_doc = http_server.routes[path]
    both = threading.Barrier(2, timeout=30)
    arrivals = []
    lock = threading.Lock()

    def together(hit):
        with lock:
            arrivals.append(hit)
            first_two = len(arrivals) <= 2
        if first_two:
            try:
                both.wait()
            except threading.BrokenBarrierError:
                pass
        return game_doc(hit)
    http_server.routes[path] = together

    inst = installer(make_launcher, http_server, "rzgame-web.exe")
    env.shortcut("Demo Game")
    procs = [inst.start(), inst.start()]
    probe = inst.probe()
    boxes = {}

    def both_ended():
        for box in probe.message_boxes():
            if box["hwnd"] not in boxes:
                boxes[box["hwnd"]] = box["text"]
                probe.press("OK")
        return all(p.poll() is not None for p in procs)
    harness.wait_until(both_ended, 120, 0.3, "both installers to end")

    assert [p.returncode for p in procs] == [0, 0]
    assert sorted(p.name for p in env.d_root.iterdir()) == [env.name]
    folder = env.d_root / env.name
    assert env.entry()["DisplayIcon"].lower() == f"d:\\{env.name.lower()}\\ruzevod.exe web"
    assert config(folder)["shell-uninstall"]["install_name"] == env.name
    # The later one reinstalls into the same folder; while the launcher the
    # first one started runs, it says it cannot replace it.
    for text in boxes.values():
        assert text.startswith("copy file ") and "ruzevod.exe failed!" in text, text
    wait_started(folder, "wcmd:")
