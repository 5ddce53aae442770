"""A configuration server for one game on a ScriptedServer: the four server
documents, skin files and the token service, plus the launcher folder's
config.ini and a small generated skin (flat colours, no artwork)."""
import json
import struct
import zlib

from servers import Route

PROJECT = "demo"
GAME_ID = "1001"
PLATFORM = "zyplat"

SKIN_FILES = {
    # [shell-skin] key: files fetched for it (the address gets these suffixes)
    "icon_url": [""],
    "small_icon_url": [""],
    "shell_ui_cfg": [""],
    "shell_ui_sprites": [".json", ".png"],
    "loader_ui_cfg": [""],
    "loader_ui_sprites": [".json", ".png"],
    "web_loader_ui_cfg": [""],
    "web_loader_ui_sprites": [".json", ".png"],
}
LOCAL_NAMES = {
    "icon_url": "icon.ico", "small_icon_url": "small_icon.ico", "shell_ui_cfg": "shell_ui.json",
    "shell_ui_sprites": "shell_ui_sprites", "loader_ui_cfg": "loader_ui.json",
    "loader_ui_sprites": "loader_ui_sprites", "web_loader_ui_cfg": "web_loader_ui.json",
    "web_loader_ui_sprites": "web_loader_ui_sprites",
}

LOADER_W, LOADER_H = 420, 240
PKG_PATH = "/pkg/game.zip"
# 8 MiB in 16 KiB pieces every 0.2 s: minutes of download, with progress.
SLOW_PACKAGE = Route(body=b"\0" * (8 << 20), piece=16 << 10, piece_delay=0.2)


def png(width, height, rgba):
    """A PNG of one colour."""
    row = b"\0" + bytes(rgba) * width
    raw = row * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ico(size, rgba):
    """An icon with one 32-bit PNG image."""
    data = png(size, size, rgba)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), 22) + data


def loader_skin(tip_id="tip", progress_id="progress"):
    elems = [
        {"type": "rect", "color": "#ff20304a", "rect": {"x": 0, "y": 0, "r": 0, "b": 0}},
        {"type": "rect", "nc-hit": 2, "color": "#ff2c4470", "rect": {"x": 0, "y": 0, "r": 0, "h": 36}},
        {"id": tip_id, "type": "text", "font": {"name": "WenQuanYi Micro Hei", "size": 14}, "color": "#ffffffff",
         "rect": {"x": 20, "y": 150, "r": 20, "h": 24}},
        {"id": progress_id, "type": "progress", "color": "#ff101820",
         "rect": {"x": 20, "y": 190, "r": 20, "h": 12},
         "bar": {"color": "#ff3cb371", "rect": {"x": 20, "y": 190, "r": 20, "h": 12}}},
        {"id": "close-btn", "type": "button", "color": "#ffc04040", "rect": {"x": LOADER_W - 32, "y": 6, "w": 24, "h": 24}},
    ]
    return {"fixed": {"win-style": "fixed|center", "win-size": {"w": LOADER_W, "h": LOADER_H}, "elems": elems}}


class GameSite:
    """Serves the documents under /shell and /games and the skin under /skin."""

    def __init__(self, server, shell_ini=None, game_ini=None, platform_ini=None, localize=None, skin_version="1",
                 platform=PLATFORM):
        self.server = server
        self.platform = platform
        self.skin_version = skin_version
        self.skin = self.skin_bytes()
        self.shell_ini = shell_ini if shell_ini is not None else {"shell": {"shell_ver": "1"}}
        self.game_ini = game_ini if game_ini is not None else {
            "game": {"name": "Demo Game", "urlcfg_baseurl": server.url("/token/")},
            "shell-skin": self.skin_keys(),
        }
        # A newer game package than the local one: the chain then sits in its
        # slow download with the loading window up (tests end the run there).
        self.platform_ini = platform_ini if platform_ini is not None else {
            "game": {"pkg_ver": "1", "pkg_url": server.url(PKG_PATH)}}
        self.localize = localize if localize is not None else {}
        self.install()

    # -- documents
    @staticmethod
    def ini_text(doc):
        out = []
        for section, values in doc.items():
            out.append(f"[{section}]")
            out += [f"{k}={v}" for k, v in values.items()]
            out.append("")
        return "\n".join(out).encode()

    def doc_paths(self):
        base = f"/games/{PROJECT}/{GAME_ID}/configs/"
        return {"/shell/shell.ini": "shell", "/shell/shell-localize.json": "localize",
                base + "game.ini": "game", base + f"{self.platform}.ini": "platform"}

    def skin_keys(self):
        return {key: self.server.url(f"/skin/v{self.skin_version}/{LOCAL_NAMES[key]}") for key in SKIN_FILES}

    @staticmethod
    def skin_bytes():
        sheet = {"frames": {}}
        return {
            "icon.ico": ico(32, (60, 179, 113, 255)),
            "small_icon.ico": ico(16, (60, 179, 113, 255)),
            "shell_ui.json": json.dumps({"normal": {"elems": []}}).encode(),
            "shell_ui_sprites.json": json.dumps(sheet).encode(),
            "shell_ui_sprites.png": png(4, 4, (0, 0, 0, 0)),
            "loader_ui.json": json.dumps(loader_skin()).encode(),
            "loader_ui_sprites.json": json.dumps(sheet).encode(),
            "loader_ui_sprites.png": png(4, 4, (0, 0, 0, 0)),
            "web_loader_ui.json": json.dumps(loader_skin()).encode(),
            "web_loader_ui_sprites.json": json.dumps(sheet).encode(),
            "web_loader_ui_sprites.png": png(4, 4, (0, 0, 0, 0)),
        }

    def skin_paths(self):
        return [f"/skin/v{self.skin_version}/{name}" for name in self.skin]

    def install(self):
        r = self.server.routes
        docs = {"shell": lambda: self.ini_text(self.shell_ini), "game": lambda: self.ini_text(self.game_ini),
                "platform": lambda: self.ini_text(self.platform_ini),
                "localize": lambda: json.dumps(self.localize, ensure_ascii=False).encode()}
        for path, kind in self.doc_paths().items():
            r[path] = (lambda k: lambda hit: Route(body=docs[k]()))(kind)
        for name, data in self.skin.items():
            r[f"/skin/v{self.skin_version}/{name}"] = Route(body=data)
        r[PKG_PATH] = SLOW_PACKAGE
        r["/token/gettoken.php"] = lambda hit: Route(body=self.token_reply(hit.query.get("zylogintoken", [""])[0]))

    @staticmethod
    def token_reply(token):
        """The token service's answer: the platform parameters of a known token."""
        if not token.startswith("tk"):
            return b"ret=1&msg=unknown+token"
        return b"ret=0&plat_params=%7B%22uid%22%3A%22" + token.encode() + b"%22%7D"

    def document_hits(self):
        return {path: len(self.server.hits(path)) for path in self.doc_paths()}

    def skin_hits(self):
        return sum(len(self.server.hits(p)) for p in self.skin_paths())


def config_ini(name="Local Name", extra=""):
    return (f"[game]\nplatform={PLATFORM}\nproject_code={PROJECT}\ngame_id={GAME_ID}\nname={name}\n"
            f"[shell]\nshell_ver=1\n{extra}")


def read_ini(path):
    """Sections of an INI file as dicts (what the launcher wrote)."""
    out, cur = {}, None
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            cur = out.setdefault(line[1:-1], {})
        elif "=" in line and cur is not None:
            k, _, v = line.partition("=")
            cur[k.strip()] = v.strip()
    return out
