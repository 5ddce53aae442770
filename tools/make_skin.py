#!/usr/bin/env python3
"""Writes the launcher's own sample skin into the folder given as argument.

Flat shapes and colours only, drawn here and written as PNG with zlib; the
output is the same on every run.
"""

import json
import math
import os
import struct
import sys
import zlib


# --- images -----------------------------------------------------------------

class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 4)  # RGBA, straight alpha

    def blend(self, x, y, rgba, cover=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        r, g, b, a = rgba
        a = a * min(cover, 1.0) / 255.0
        i = (y * self.w + x) * 4
        dr, dg, db, da = self.px[i:i + 4]
        da /= 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for k, (s, d) in enumerate(((r, dr), (g, dg), (b, db))):
            self.px[i + k] = int(round((s * a + d * da * (1 - a)) / oa))
        self.px[i + 3] = int(round(oa * 255))

    def fill(self, x, y, w, h, rgba):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.blend(xx, yy, rgba)

    def shape(self, x, y, w, h, inside, rgba, samples=4):
        """Covers pixels of the box by the fraction of sample points inside."""
        n = samples * samples
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside(xx + (sx + 0.5) / samples, yy + (sy + 0.5) / samples):
                            hits += 1
                self.blend(xx, yy, rgba, hits / n)

    def round_rect(self, x, y, w, h, radius, rgba):
        def inside(px, py):
            cx = min(max(px, x + radius), x + w - radius)
            cy = min(max(py, y + radius), y + h - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2 and x <= px <= x + w and y <= py <= y + h
        self.shape(x, y, w, h, inside, rgba)

    def circle(self, cx, cy, radius, rgba):
        x, y = int(cx - radius) - 1, int(cy - radius) - 1
        size = int(radius * 2) + 3
        self.shape(x, y, size, size, lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2, rgba)

    def polygon(self, points, rgba):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        x0, y0 = int(min(xs)), int(min(ys))
        w, h = int(max(xs)) - x0 + 2, int(max(ys)) - y0 + 2

        def inside(px, py):
            c = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self.shape(x0, y0, w, h, inside, rgba)

    def line(self, x0, y0, x1, y1, width, rgba):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], rgba)

    def paste(self, other, x, y):
        for yy in range(other.h):
            src = other.px[yy * other.w * 4:(yy + 1) * other.w * 4]
            i = ((y + yy) * self.w + x) * 4
            self.px[i:i + len(src)] = src

    def png(self):
        raw = b"".join(b"\0" + bytes(self.px[y * self.w * 4:(y + 1) * self.w * 4]) for y in range(self.h))

        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

    def ico_entry(self):
        """A 32-bit DIB icon image (BGRA rows bottom-up, then the AND mask)."""
        header = struct.pack("<IiiHHIIiiII", 40, self.w, self.h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        rows = []
        for y in range(self.h - 1, -1, -1):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[(y * self.w + x) * 4:(y * self.w + x) * 4 + 4]
                row += bytes((b, g, r, a))
            rows.append(bytes(row))
        mask_stride = ((self.w + 31) // 32) * 4
        mask = bytearray()
        for y in range(self.h - 1, -1, -1):
            bits = bytearray(mask_stride)
            for x in range(self.w):
                if self.px[(y * self.w + x) * 4 + 3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        return header + b"".join(rows) + bytes(mask)


def write_ico(path, images):
    entries = [img.ico_entry() for img in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for img, data in zip(images, entries):
        out += struct.pack("<BBBBHHII", img.w % 256, img.h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(entries))


# --- palette and pictures ---------------------------------------------------

def rgb(hexa, alpha=255):
    return (int(hexa[0:2], 16), int(hexa[2:4], 16), int(hexa[4:6], 16), alpha)


PANEL = rgb("1E2633")
PANEL_EDGE = rgb("3A4A63")
ACCENT = rgb("2FA8E0")
ACCENT_DARK = rgb("1C7FB0")
TEXT = rgb("E8EEF6")
MUTED = rgb("8A97AB")
DANGER = rgb("E0483C")
TITLE = rgb("161C26")
TAB = rgb("232C3A")
TAB_HOT = rgb("2C3849")
TAB_ON = rgb("34455C")


def logo(size):
    img = Image(size, size)
    c = size / 2
    img.circle(c, c, size / 2 - 1, ACCENT)
    img.circle(c, c, size / 2 - size / 10, ACCENT_DARK)
    s = size / 5
    img.polygon([(c - s * 0.8, c - s * 1.2), (c + s * 1.3, c), (c - s * 0.8, c + s * 1.2)], TEXT)
    return img


def panel(size=48, radius=12):
    img = Image(size, size)
    img.round_rect(0, 0, size, size, radius, PANEL_EDGE)
    img.round_rect(1, 1, size - 2, size - 2, radius - 1, PANEL)
    return img


def glyph_button(w, h, back, glyph, fore=TEXT):
    img = Image(w, h)
    if back:
        img.fill(0, 0, w, h, back)
    cx, cy = w / 2, h / 2
    k = min(w, h) / 5
    if glyph == "close":
        img.line(cx - k, cy - k, cx + k, cy + k, 1.6, fore)
        img.line(cx - k, cy + k, cx + k, cy - k, 1.6, fore)
    elif glyph == "mini":
        img.fill(int(cx - k), int(cy), int(2 * k), 1, fore)
    elif glyph == "max":
        x0, y0, s = int(cx - k), int(cy - k), int(2 * k)
        img.fill(x0, y0, s, 1, fore)
        img.fill(x0, y0 + s, s + 1, 1, fore)
        img.fill(x0, y0, 1, s, fore)
        img.fill(x0 + s, y0, 1, s, fore)
    elif glyph == "restore":
        x0, y0, s = int(cx - k), int(cy - k + 2), int(2 * k) - 2
        img.fill(x0 + 2, y0 - 2, s, 1, fore)
        img.fill(x0 + 2 + s, y0 - 2, 1, s, fore)
        img.fill(x0, y0, s, 1, fore)
        img.fill(x0, y0 + s, s + 1, 1, fore)
        img.fill(x0, y0, 1, s, fore)
        img.fill(x0 + s, y0, 1, s, fore)
    return img


def round_button(size, back, glyph_color):
    img = Image(size, size)
    if back:
        img.circle(size / 2, size / 2, size / 2 - 0.5, back)
    k = size / 5
    c = size / 2
    img.line(c - k, c - k, c + k, c + k, 1.8, glyph_color)
    img.line(c - k, c + k, c + k, c - k, 1.8, glyph_color)
    return img


def bar(w, h, color):
    img = Image(w, h)
    img.round_rect(0, 0, w, h, h / 2, color)
    return img


def tab(w, h, color, accent=None):
    img = Image(w, h)
    img.round_rect(0, 0, w, h + 6, 6, color)  # rounded top corners only
    if accent:
        img.fill(0, h - 2, w, 2, accent)
    return img


# --- sheets -----------------------------------------------------------------

PAD = 2  # transparent pixels between entries, so stretched edges never bleed


def write_sheet(folder, base, entries):
    """entries: list of (name, image, border or None), packed in rows."""
    width = 256
    x = y = PAD
    row_h = 0
    places = []
    for name, img, border in entries:
        if x + img.w + PAD > width:
            x, y = PAD, y + row_h + PAD
            row_h = 0
        places.append((name, img, border, x, y))
        x += img.w + PAD
        row_h = max(row_h, img.h)
    sheet = Image(width, y + row_h + PAD)
    atlas = {}
    for name, img, border, px, py in places:
        sheet.paste(img, px, py)
        entry = {"x": px, "y": py, "w": img.w, "h": img.h}
        if border:
            entry["border"] = dict(zip("ltrb", border))
        atlas[name] = entry
    with open(os.path.join(folder, base + ".png"), "wb") as f:
        f.write(sheet.png())
    with open(os.path.join(folder, base + ".json"), "w", encoding="utf-8") as f:
        json.dump(atlas, f, indent=2, sort_keys=True)
        f.write("\n")


def write_json(folder, name, value):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2, ensure_ascii=False)
        f.write("\n")


FONT = "Microsoft YaHei"


def text(elem_id, rect, size, color, align):
    return {"id": elem_id, "type": "text", "rect": rect, "font": {"name": FONT, "size": size},
            "color": color, "align": align}


def progress(rect):
    return {"id": "progress", "type": "progress", "sprite": "progress-bg", "rect": rect,
            "bar": {"sprite": "progress-bar", "rect": rect}}


def loader_skin():
    fill = {"x": 0, "y": 0, "r": 0, "b": 0}
    close = {"id": "close-btn", "type": "button", "nc-hit": 1, "sprite": "close", "sprite-hot": "close-hot",
             "sprite-press": "close-press", "rect": {"r": 40, "y": 14, "w": 26, "h": 26}}
    tip = text("tip", {"x": 32, "r": 32, "y": 204, "h": 28}, 10, "#FFE8EEF6", "center|vcenter")
    bar_rect = {"x": 48, "r": 48, "y": 244, "h": 12}
    fixed = {
        "win-style": "fixed|center",
        "win-size": {"w": 480, "h": 300},
        "rect": fill,
        "elems": [
            {"id": "panel", "type": "sprite", "sprite": "panel", "rect": fill},
            {"id": "drag", "nc-hit": 2, "rect": {"x": 0, "y": 0, "r": 0, "h": 56}},
            {"id": "logo", "type": "sprite", "sprite": "logo", "rect": {"x": "50%", "y": 52, "w": 112, "h": 112}},
            close,
            tip,
            progress(bar_rect),
        ],
    }
    content = {
        "win-style": "fixed|center",
        "win-size": {"w": 420, "h": 140},
        "rect": fill,
        "elems": [
            {"id": "panel", "type": "sprite", "sprite": "panel", "rect": fill},
            {"id": "drag", "nc-hit": 2, "rect": fill},
            {"id": "content", "rect": {"x": 0, "y": 0, "r": 0, "b": 0}, "elems": [
                {"id": "logo", "type": "sprite", "sprite": "logo",
                 "rect": {"x": 24, "y": 30, "w": 64, "h": 64}},
                text("tip", {"x": 104, "r": 24, "y": 36, "h": 24}, 10, "#FFE8EEF6", "vcenter"),
                progress({"x": 104, "r": 24, "y": 72, "h": 10}),
            ]},
        ],
    }
    return {"fixed": fixed, "content": content}


def web_loader_skin():
    fill = {"x": 0, "y": 0, "r": 0, "b": 0}
    return {"fixed": {
        "win-style": "fixed|center",
        "win-size": {"w": 400, "h": 240},
        "rect": fill,
        "elems": [
            {"id": "panel", "type": "sprite", "sprite": "panel", "rect": fill},
            {"id": "drag", "nc-hit": 2, "rect": fill},
            {"id": "logo", "type": "sprite", "sprite": "logo", "rect": {"x": "50%", "y": 36, "w": 96, "h": 96}},
            text("tip", {"x": 24, "r": 24, "y": 150, "h": 26}, 10, "#FFE8EEF6", "center|vcenter"),
            progress({"x": 40, "r": 40, "y": 190, "h": 10}),
        ],
    }}


def shell_skin():
    fill = {"x": 0, "y": 0, "r": 0, "b": 0}

    def title_buttons(with_max):
        buttons = []
        right = 46
        for elem_id, sprite in (("close-btn", "close"), ("max-btn", "max"), ("restore-btn", "restore"),
                                ("mini-btn", "mini")):
            if not with_max and elem_id in ("max-btn", "restore-btn"):
                continue
            buttons.append({"id": elem_id, "type": "button", "nc-hit": 1, "sprite": "btn-" + sprite,
                            "sprite-hot": "btn-" + sprite + "-hot", "sprite-press": "btn-" + sprite + "-press",
                            "rect": {"r": right, "y": 0, "w": 46, "h": 36}})
            if elem_id != "max-btn":  # restore sits where max is
                right += 46
        return buttons

    def layout(style, tabs, with_max):
        top = 36 + (34 if tabs else 0)
        elems = [
            {"id": "background", "type": "rect", "color": "#FF1E2633", "rect": fill},
            {"id": "title-bar", "nc-hit": 2, "rect": {"x": 0, "y": 0, "r": 0, "h": 36}, "elems": [
                {"type": "rect", "color": "#FF161C26", "rect": fill},
                {"type": "sprite", "sprite": "logo-small", "rect": {"x": 10, "y": 8, "w": 20, "h": 20}},
            ]},
        ]
        if not tabs:
            elems.append(text("title", {"x": 40, "y": 0, "r": 200, "h": 36}, 9, "#FFE8EEF6", "vcenter"))
        elems += title_buttons(with_max)
        if tabs:
            def tab_children(prefix):
                return [
                    {"id": prefix + "icon", "type": "image", "rect": {"x": 10, "y": 9, "w": 16, "h": 16}},
                    text(prefix + "title", {"x": 32, "y": 0, "r": 30, "b": 0}, 9, "#FFE8EEF6", "vcenter"),
                    {"id": prefix + "close-btn", "type": "button", "sprite-hot": "tab-close-hot",
                     "sprite": "tab-close", "sprite-press": "tab-close-hot",
                     "rect": {"r": 26, "y": 9, "w": 16, "h": 16}},
                ]
            elems.append({
                "id": "page-tabs", "type": "tabs", "color": "#FF161C26",
                "rect": {"x": 0, "y": 36, "r": 0, "h": 34},
                "tab": {"type": "button", "button_type": 1, "sprite": "tab", "sprite-hot": "tab-hot",
                        "sprite-press": "tab-selected", "rect": {"x": 0, "y": 0, "r": 0, "b": 0},
                        "elems": tab_children(""), "elems-press": tab_children("press-")},
            })
        elems.append({"id": "client-area", "rect": {"x": 0, "y": top, "r": 0, "b": 0}})
        return {"win-style": style, "win-size": {"w": 1100, "h": 720}, "rect": fill, "elems": elems}

    return {
        "normal": layout("size-frame|fixed|center", False, True),
        "normal-tabs": layout("size-frame|fixed|center", True, True),
        "fixed": layout("fixed|center", False, False),
    }


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_skin.py OUTPUT_FOLDER")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    common = [
        ("panel", panel(), (16, 16, 16, 16)),
        ("logo", logo(112), None),
        ("close", round_button(26, None, MUTED), None),
        ("close-hot", round_button(26, DANGER, TEXT), None),
        ("close-press", round_button(26, rgb("B0342B"), TEXT), None),
        ("progress-bg", bar(24, 12, rgb("0E131B")), (6, 0, 6, 0)),
        ("progress-bar", bar(24, 12, ACCENT), (6, 0, 6, 0)),
    ]
    write_sheet(out, "loader_ui_sprites", common)
    write_sheet(out, "web_loader_ui_sprites", common)

    shell = [("logo-small", logo(20), None)]
    for glyph in ("mini", "max", "restore", "close"):
        hot = DANGER if glyph == "close" else rgb("2C3849")
        press = rgb("B0342B") if glyph == "close" else rgb("34455C")
        shell += [("btn-" + glyph, glyph_button(46, 36, None, glyph, MUTED), None),
                  ("btn-" + glyph + "-hot", glyph_button(46, 36, hot, glyph), None),
                  ("btn-" + glyph + "-press", glyph_button(46, 36, press, glyph), None)]
    shell += [("tab", tab(40, 34, TAB), (8, 8, 8, 0)),
              ("tab-hot", tab(40, 34, TAB_HOT), (8, 8, 8, 0)),
              ("tab-selected", tab(40, 34, TAB_ON, ACCENT), (8, 8, 8, 4)),
              ("tab-close", glyph_button(16, 16, None, "close", MUTED), None),
              ("tab-close-hot", round_button(16, DANGER, TEXT), None)]
    write_sheet(out, "shell_ui_sprites", shell)

    write_json(out, "loader_ui.json", loader_skin())
    write_json(out, "web_loader_ui.json", web_loader_skin())
    write_json(out, "shell_ui.json", shell_skin())
    write_ico(os.path.join(out, "icon.ico"), [logo(48), logo(32), logo(16)])
    write_ico(os.path.join(out, "small_icon.ico"), [logo(16)])


if __name__ == "__main__":
    main()
