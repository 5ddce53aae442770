#!/usr/bin/env python3
"""Draws the launcher's icons (a teal disc with a white play triangle) and
writes them as .ico files with 32-bit images. Deterministic: same bytes on
every run. Usage: make_icons.py OUT_BIG.ico OUT_SMALL.ico"""
import math
import struct
import sys


def pixel(x, y, size):
    """RGBA of pixel (x, y) of a size x size image, 4x4 supersampled."""
    acc = [0.0, 0.0, 0.0, 0.0]
    n = 4
    for sy in range(n):
        for sx in range(n):
            px = (x + (sx + 0.5) / n) / size * 2 - 1
            py = (y + (sy + 0.5) / n) / size * 2 - 1
            r = math.hypot(px, py)
            if r > 0.94:
                continue
            # disc: teal, darker towards the bottom-right
            shade = 0.85 + 0.15 * (1 - (px + py + 2) / 4)
            col = (0.09 * shade, 0.55 * shade, 0.62 * shade)
            if r > 0.80:
                col = (0.05, 0.33, 0.38)  # ring
            # play triangle pointing right
            if -0.30 <= px <= 0.45 and abs(py) <= (0.45 - px) * 0.72 and px >= -0.30:
                col = (1.0, 1.0, 1.0)
            acc[0] += col[0]
            acc[1] += col[1]
            acc[2] += col[2]
            acc[3] += 1.0
    if acc[3] == 0:
        return (0, 0, 0, 0)
    a = acc[3] / (n * n)
    return tuple(int(round(c / acc[3] * 255)) for c in acc[:3]) + (int(round(a * 255)),)


def dib(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b"".join(struct.pack("BBBB", b, g, r, a) for (r, g, b, a) in
                       (pixel(x, y, size) for x in range(size)))
        rows.append(row)
    xor = b"".join(rows)
    mask_stride = ((size + 31) // 32) * 4
    and_mask = b"\0" * (mask_stride * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def write_ico(path, sizes):
    images = [dib(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    write_ico(sys.argv[1], [48, 32, 16])
    write_ico(sys.argv[2], [16, 32])
