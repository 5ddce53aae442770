"""The plain launcher's first real run against a local configuration server:
documents, login token, skin refresh, config.ini record, loading window, and
the ways such a run ends."""
import time

import harness
from game_site import GameSite, LOADER_W, LOADER_H, PKG_PATH, config_ini, read_ini
from servers import Route, free_port

CLASS = "Launcher_RuZevod"


def log_text(launcher):
    path = launcher.root / "log" / "shell.log"
    return path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""


def wait_log(launcher, text, timeout=60):
    return harness.wait_until(lambda: text in log_text(launcher), timeout, 0.3, f"log line {text!r}")


def prepared(launcher, server, config=None):
    launcher.set_strings(s106=server.base())
    launcher.write("config.ini", config if config is not None else config_ini())
    return launcher


def wait_loading_window(launcher, timeout=90):
    """The loading window, once the chain sits in the game package download."""
    probe = launcher.probe()
    wait_log(launcher, "HttpDownload: url=http://127.0.0.1", timeout)
    wait_log(launcher, PKG_PATH, timeout)

    def shown():
        for w in probe.top_windows(CLASS):
            left, top, right, bottom = w["rect"]
            if w["visible"] and (right - left, bottom - top) == (LOADER_W, LOADER_H):
                return w
        return None
    return harness.wait_until(shown, 30, 0.3, "the loading window")


def close_and_wait(launcher, proc, wnd):
    """WM_CLOSE while the package download runs: the run ends within seconds."""
    launcher.probe().close(wnd["hwnd"])
    start = time.monotonic()
    assert proc.wait(timeout=30) == 0
    assert time.monotonic() - start < 10, "the exit waited for the transfer"


def test_first_run_fetches_refreshes_records_and_shows_the_loading_window(launcher, http_server):
    site = GameSite(http_server)
    prepared(launcher, http_server)
    proc = launcher.start("token=tk123&org_cmd=a%20b")

    wnd = wait_loading_window(launcher)
    assert wnd["title"] == "Demo Game"           # the server's [game] name
    assert wnd["style"] & 0x00C00000 == 0, "captionless"
    assert wnd["exstyle"] & 0x00080000, "layered"

    # The four documents, each with "?v=" and the time in milliseconds.
    for path, count in site.document_hits().items():
        assert count == 1, path
        (hit,) = http_server.hits(path)
        assert len(hit.query["v"][0]) == 13 and hit.query["v"][0].isdigit()
    # The login token went to the token service unencoded.
    (token_hit,) = http_server.hits("/token/gettoken.php")
    assert token_hit.query["zylogintoken"] == ["tk123"]

    # Every skin file was fetched once and is in place.
    assert site.skin_hits() == len(site.skin)
    for name, data in site.skin.items():
        assert (launcher.root / "skin" / name).read_bytes() == data, name
    assert not list((launcher.root / "tmp" / "skin").glob("*")), "no downloads left behind"

    cfg = read_ini(launcher.root / "config.ini")
    assert cfg["shell-skin"] == site.skin_keys()
    assert cfg["game"]["name"] == "Demo Game"
    assert cfg["game"]["platform"] == "zyplat"
    assert cfg["game"]["project_code"] == "demo"
    assert cfg["game"]["game_id"] == "1001"
    assert cfg["shell"]["shell_ver"] == "1"     # last part of the file version 1.0.0.1

    log = log_text(launcher)
    assert "get_params_from_token error" not in log
    assert log.count("=====================start=====================") == 1
    for line in ["platform: zyplat", "token: tk123", "wcmd: token=tk123&org_cmd=a%20b",
                 "svr_shell_ver:1, local_shell_ver:1", "svr_pkg_ver:1, local_pkg_ver:0"]:
        assert line in log, line

    close_and_wait(launcher, proc, wnd)


def test_second_run_downloads_no_skin(launcher, http_server):
    site = GameSite(http_server)
    prepared(launcher, http_server)
    proc = launcher.start()
    close_and_wait(launcher, proc, wait_loading_window(launcher))
    assert site.skin_hits() == len(site.skin)
    first_cfg = (launcher.root / "config.ini").read_text(encoding="utf-8")

    proc = launcher.start()
    wnd = wait_loading_window(launcher)
    assert site.skin_hits() == len(site.skin), "unchanged addresses fetch nothing"
    assert all(count == 2 for count in site.document_hits().values())
    assert not http_server.hits("/token/gettoken.php"), "no token, no request"
    assert (launcher.root / "config.ini").read_text(encoding="utf-8") == first_cfg
    close_and_wait(launcher, proc, wnd)


def test_changed_skin_address_fetches_only_that_file(launcher, http_server):
    site = GameSite(http_server)
    prepared(launcher, http_server)
    proc = launcher.start()
    close_and_wait(launcher, proc, wait_loading_window(launcher))

    new_icon = http_server.url("/skin/v2/icon.ico")
    http_server.routes["/skin/v2/icon.ico"] = Route(body=site.skin["small_icon.ico"])
    site.game_ini["shell-skin"]["icon_url"] = new_icon
    proc = launcher.start()
    wnd = wait_loading_window(launcher)
    assert len(http_server.hits("/skin/v2/icon.ico")) == 1
    assert site.skin_hits() == len(site.skin)
    assert (launcher.root / "skin" / "icon.ico").read_bytes() == site.skin["small_icon.ico"]
    assert read_ini(launcher.root / "config.ini")["shell-skin"]["icon_url"] == new_icon
    close_and_wait(launcher, proc, wnd)


def test_failed_skin_download_keeps_the_live_skin_and_the_config(launcher, http_server):
    site = GameSite(http_server)
    prepared(launcher, http_server)
    proc = launcher.start()
    close_and_wait(launcher, proc, wait_loading_window(launcher))
    before_cfg = (launcher.root / "config.ini").read_bytes()
    before = {p.name: p.read_bytes() for p in (launcher.root / "skin").iterdir()}

    # A new sprite sheet whose picture is missing on the server.
    base = "/skin/v3/loader_ui_sprites"
    http_server.routes[base + ".json"] = Route(body=b'{"frames": {}}')
    site.game_ini["shell-skin"]["loader_ui_sprites"] = http_server.url(base)
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=90)
    assert box["caption"] == "error"
    assert "404" in box["text"]
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert {p.name: p.read_bytes() for p in (launcher.root / "skin").iterdir()} == before, "no half-replaced pair"
    assert (launcher.root / "config.ini").read_bytes() == before_cfg


def test_second_instance_exits_quietly_and_keeps_the_first_log(launcher, http_server):
    GameSite(http_server)
    prepared(launcher, http_server)
    first = launcher.start()
    wnd = wait_loading_window(launcher)
    log_before = log_text(launcher)

    second = launcher.start()
    assert second.wait(timeout=60) == 0
    assert len(launcher.probe().top_windows(CLASS)) == 1
    assert log_text(launcher).startswith(log_before), "the running instance's log is intact"
    assert first.poll() is None
    close_and_wait(launcher, first, wnd)


def test_bad_config_is_reported_and_never_saved(launcher, http_server):
    text = "[game]\nname=x\nthis line is bad\n[shell]\nshell_ver=1\n"
    prepared(launcher, http_server, config=text)
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert box["text"] == "error format: this line is bad"
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert (launcher.root / "config.ini").read_text(encoding="utf-8") == text
    assert not http_server.hits(), "nothing requested"


def test_missing_config_is_reported(launcher, http_server):
    launcher.set_strings(s106=http_server.base())
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert box["text"].startswith("open file failed!")
    probe.press("OK")
    assert proc.wait(timeout=30) == 0
    assert not (launcher.root / "config.ini").exists()


def test_dead_first_server_falls_back_to_the_next(launcher, make_server):
    live = make_server()
    GameSite(live)
    dead = f"http://127.0.0.1:{free_port()}"
    launcher.set_strings(s106=f"{dead},{live.base()}")
    launcher.write("config.ini", config_ini())
    proc = launcher.start()
    wnd = wait_loading_window(launcher)
    assert len(live.hits("/shell/shell.ini")) == 1
    close_and_wait(launcher, proc, wnd)


def test_unreachable_configuration_is_fatal(launcher):
    launcher.set_strings(s106=f"http://127.0.0.1:{free_port()}")
    launcher.write("config.ini", config_ini())
    proc = launcher.start()
    probe = launcher.probe()
    box = probe.wait_message_box(timeout=60)
    assert box["caption"] == "error"
    assert box["text"].startswith("http response status: -1")
    probe.press("OK")
    assert proc.wait(timeout=30) == 0


def test_quit_during_a_slow_download_ends_at_once(launcher, http_server):
    site = GameSite(http_server)
    stalled = f"/skin/v{site.skin_version}/loader_ui.json"
    http_server.routes[stalled] = Route(stall=True)
    prepared(launcher, http_server)
    proc = launcher.start()
    probe = launcher.probe()
    harness.wait_until(lambda: http_server.hits(stalled), 90, 0.3, "the stalled download")
    wnd = probe.wait_window(CLASS)

    # No loader yet: WM_CLOSE may not end the run.
    probe.close(wnd["hwnd"])
    time.sleep(1)
    assert proc.poll() is None

    probe.quit(wnd["hwnd"])
    start = time.monotonic()
    assert proc.wait(timeout=30) == 0
    assert time.monotonic() - start < 10, "the exit waited for the transfer"
    # The next start is not refused by a lingering instance.
    http_server.routes[stalled] = Route(body=site.skin["loader_ui.json"])
    proc = launcher.start()
    close_and_wait(launcher, proc, wait_loading_window(launcher))
