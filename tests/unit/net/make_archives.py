#!/usr/bin/python3
"""Archives for the extraction tests: zip (Python's zipfile and Info-ZIP's zip)
and 7z (7zz: LZMA, LZMA2, BCJ2, copy, several solid blocks), damaged and
truncated ones, and ones whose entry names try to leave the destination."""
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path


def content(seed, size):
    """Deterministic bytes: compressible text mixed with noise."""
    out = bytearray()
    block = hashlib.sha256(seed.encode()).digest()
    i = 0
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block if i % 3 == 0 else (f"{seed} line {i}\n").encode()
        i += 1
    return bytes(out[:size])


# The tree every well-formed archive holds: relative path -> bytes (None: empty folder).
TREE = {
    "readme.txt": b"hello archive\n",
    "a/b/c.txt": content("c", 5000),
    "a/b/big.bin": content("big", 1_500_000),
    "a/zero.txt": b"",
    "empty/": None,
    "a/empty_inner/": None,
    "中文/文件.txt": "内容".encode("utf-8"),
    "café/naïve.txt": b"accents",
    "deep/" + "d" * 120 + "/" + "e" * 120 + "/" + "f" * 100 + ".txt": b"past MAX_PATH",
}


# The files of the large solid blocks: 3.5 MB in all, the largest file 2 MB.
BIG_TREE = {
    "first.txt": b"the first file\n",
    "big1.bin": content("big1", 2_000_000),
    "sub/big2.bin": content("big2", 1_500_000),
    "last.txt": b"the last file\n",
}


def write_tree(root, tree):
    for name, data in tree.items():
        p = root / name
        if data is None:
            p.mkdir(parents=True, exist_ok=True)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)


class GbkInfo(zipfile.ZipInfo):
    """Stores the name in GBK without the UTF-8 flag, made on MS-DOS/Windows,
    as zip tools on Chinese Windows do (the ANSI code page 936)."""

    def __init__(self, name):
        super().__init__(name)
        self.create_system = 0

    def _encodeFilenameFlags(self):
        return self.filename.encode("gbk"), self.flag_bits & ~0x800


def make_zips(out, work):
    # Python's zipfile: UTF-8 flag on non-ASCII names, explicit folder entries.
    with zipfile.ZipFile(out / "tree.zip", "w") as z:
        for name, data in TREE.items():
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                method = zipfile.ZIP_STORED if name.endswith("c.txt") else zipfile.ZIP_DEFLATED
                z.writestr(name, data, compress_type=method)

    # Names in the ANSI code page of a Chinese system.
    # "图" (CD BC) is also valid UTF-8 (U+037C): only the code page tells.
    # "籠" (BB 5C) ends in the byte of a backslash, yet names a file.
    with zipfile.ZipFile(out / "gbk.zip", "w") as z:
        z.writestr(GbkInfo("资源/"), b"")
        z.writestr(GbkInfo("资源/说明.txt"), "说明".encode("gbk"))
        z.writestr(GbkInfo("资源/籠"), b"cage")
        z.writestr(GbkInfo("图/1.txt"), b"1")
    raw = (out / "gbk.zip").read_bytes()
    for name in [b"\xd7\xca\xd4\xb4/\xcb\xb5\xc3\xf7.txt", b"\xcd\xbc/1.txt", b"\xd7\xca\xd4\xb4/\xbb\x5c"]:
        assert name in raw, name

    # Info-ZIP's zip from a real tree (names in its Unicode Path field).
    src = work / "infozip"
    write_tree(src, TREE)
    subprocess.run(["zip", "-q", "-r", "-X", str(out / "infozip.zip"), "."], cwd=src, check=True)

    with zipfile.ZipFile(out / "empty.zip", "w"):
        pass

    # A stored entry whose data no longer match their CRC.
    data = b"0123456789" * 100
    with zipfile.ZipFile(out / "crc.zip", "w") as z:
        z.writestr("ok.txt", b"fine")
        z.writestr("bad.txt", data, compress_type=zipfile.ZIP_STORED)
    raw = bytearray((out / "crc.zip").read_bytes())
    at = raw.find(data)
    raw[at + 500] ^= 0x01
    (out / "crc.zip").write_bytes(bytes(raw))

    # Deflate data that do not inflate.
    payload = content("deflate", 200_000)
    with zipfile.ZipFile(out / "baddata.zip", "w") as z:
        z.writestr("broken.bin", payload, compress_type=zipfile.ZIP_DEFLATED)
    raw = bytearray((out / "baddata.zip").read_bytes())
    start = raw.find(b"broken.bin") + len(b"broken.bin")
    for k in range(start + 50, start + 90):
        raw[k] ^= 0xA5
    (out / "baddata.zip").write_bytes(bytes(raw))

    # A local header whose signature is gone.
    with zipfile.ZipFile(out / "badheader.zip", "w") as z:
        z.writestr("first.txt", b"first")
    raw = bytearray((out / "badheader.zip").read_bytes())
    raw[0:4] = b"XXXX"
    (out / "badheader.zip").write_bytes(bytes(raw))

    # Sizes that lie, in both headers of the entry: a stored entry whose
    # compressed size stops short of its data, and a deflated one that claims
    # more bytes than its stream holds.
    with zipfile.ZipFile(out / "cut.zip", "w") as z:
        z.writestr("cut.bin", content("cut", 3000), compress_type=zipfile.ZIP_STORED)
    patch_zip_sizes(out / "cut.zip", "cut.bin", compressed=1000)
    with zipfile.ZipFile(out / "long.zip", "w") as z:
        z.writestr("long.bin", content("long", 50_000), compress_type=zipfile.ZIP_DEFLATED)
    patch_zip_sizes(out / "long.zip", "long.bin", uncompressed=60_000)

    # One entry larger than a read, for a stop inside it.
    with zipfile.ZipFile(out / "one_big.zip", "w") as z:
        z.writestr("big.bin", content("one big", 1_500_000), compress_type=zipfile.ZIP_DEFLATED)

    # The first half of an archive (no central directory).
    full = (out / "tree.zip").read_bytes()
    (out / "truncated.zip").write_bytes(full[: len(full) // 2])

    hostile = ["../evil.txt", "a/../../evil.txt", "..\\evil.txt", "/abs_evil.txt", "\\abs_evil.txt",
               "C:/drive_evil.txt", "C:drive_evil.txt", "a:stream.txt", "file.txt::$DATA", "CON", "sub/aux.txt",
               "NUL.txt", "com1", "lpt9.log", "a/.../b.txt", "a/ ../b.txt", "//server/share/x.txt", "dot./a.txt", "c.txt.",
               "sp /a.txt", "e.txt "]
    for i, name in enumerate(hostile):
        with zipfile.ZipFile(out / f"hostile{i}.zip", "w") as z:
            z.writestr("before.txt", b"written before the bad entry")
            z.writestr(zipfile.ZipInfo(name), b"must not be written")
    (out / "hostile_count.txt").write_text(str(len(hostile)))


def patch_zip_sizes(path, name, compressed=None, uncompressed=None):
    """Sets an entry's sizes in its local and its central header alike."""
    raw = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        local = z.getinfo(name).header_offset
    central = raw.find(b"PK\x01\x02")
    while raw[central + 46: central + 46 + struct.unpack_from("<H", raw, central + 28)[0]] != name.encode():
        central = raw.find(b"PK\x01\x02", central + 4)
        assert central > 0, name
    for offset, value in [(18, compressed), (22, uncompressed)]:
        if value is not None:
            struct.pack_into("<I", raw, local + offset, value)
            struct.pack_into("<I", raw, central + offset + 2, value)
    path.write_bytes(bytes(raw))


def number_7z(value):
    """A number as the 7z header writes it: the first byte's leading ones count
    the bytes that follow (little-endian), its other bits are the highest."""
    for extra in range(9):
        if extra == 8 or value < 1 << (8 * extra + 7 - extra):
            first = (0xFF00 >> extra) & 0xFF
            if extra < 8:
                first |= value >> (8 * extra)
            return bytes([first]) + (value & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def patch_7z_header(raw, old, new):
    """Replaces the only occurrence of old in a plain header by new (the same
    length) and recomputes the CRCs."""
    header = 32 + struct.unpack_from("<Q", raw, 12)[0]
    at = raw.find(old, header)
    assert at > 0 and raw.find(old, at + 1) < 0 and len(old) == len(new), (old, new)
    raw[at: at + len(old)] = new
    fix_7z_crcs(raw)


def run7z(args, cwd):
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-bsp0", *args], cwd=cwd, check=True)


def fix_7z_crcs(raw):
    off, size = struct.unpack_from("<QQ", raw, 12)
    header = bytes(raw[32 + off: 32 + off + size])
    struct.pack_into("<I", raw, 28, zlib.crc32(header))
    struct.pack_into("<I", raw, 8, zlib.crc32(bytes(raw[12:32])))


def make_7zs(out, work):
    src = work / "tree7"
    write_tree(src, TREE)
    (src / "a" / "prog.exe").write_bytes(content("exe", 200_000))
    for name, method in [("lzma", ["-m0=LZMA"]), ("lzma2", ["-m0=LZMA2"]), ("copy", ["-m0=Copy"]),
                         ("bcj2", ["-m0=BCJ2", "-m1=LZMA:d20", "-m2=LZMA:d20", "-m3=LZMA:d20", "-mb0:1",
                                   "-mb0s1:2", "-mb0s2:3"]),
                         ("blocks", ["-m0=LZMA2", "-ms=2f"]),
                         # The x86 branch filter in front of each main method.
                         ("bcj_lzma2", ["-m0=BCJ", "-m1=LZMA2"]), ("bcj_lzma", ["-m0=BCJ", "-m1=LZMA"]),
                         ("bcj_copy", ["-m0=BCJ", "-m1=Copy"])]:
        run7z([*method, str(out / f"{name}.7z"), "."], src)

    # Solid blocks (and, for copy, single files) larger than the tests' memory
    # ceiling, with dictionaries below it; BCJ2 blocks are decoded whole.
    big = work / "big7"
    write_tree(big, BIG_TREE)
    for name, method in [("copy", ["-m0=Copy"]), ("lzma", ["-m0=LZMA:d20"]), ("lzma2", ["-m0=LZMA2:d20"]),
                         ("bcj_copy", ["-m0=BCJ", "-m1=Copy"]), ("bcj_lzma", ["-m0=BCJ", "-m1=LZMA:d20"]),
                         ("bcj_lzma2", ["-m0=BCJ", "-m1=LZMA2:d20"]),
                         ("bcj2", ["-m0=BCJ2", "-m1=LZMA:d20", "-m2=LZMA:d20", "-m3=LZMA:d20", "-mb0:1",
                                   "-mb0s1:2", "-mb0s2:3"])]:
        run7z([*method, "-ms=on", str(out / f"big_{name}.7z"), "."], big)
    (out / "big_block_size.txt").write_text(str(sum(len(d) for d in BIG_TREE.values())))

    # A solid LZMA2 block damaged near its end: the file there fails, the one before it stays.
    dmg = work / "damaged7"
    dmg.mkdir()
    (dmg / "a_first.txt").write_bytes(b"written before the damage\n")
    (dmg / "b_second.bin").write_bytes(content("second", 400_000))
    run7z(["-m0=LZMA2", "-ms=on", str(out / "damaged_lzma2.7z"), "a_first.txt", "b_second.bin"], dmg)
    raw = bytearray((out / "damaged_lzma2.7z").read_bytes())
    packed = struct.unpack_from("<Q", raw, 12)[0]  # the packed data end where the header starts
    for k in range(32 + packed - 3000, 32 + packed - 2900):
        raw[k] ^= 0x5A
    (out / "damaged_lzma2.7z").write_bytes(bytes(raw))

    # Stored data with one byte changed: the CRC check fails.
    crc_src = work / "crc7"
    crc_src.mkdir()
    (crc_src / "data.txt").write_bytes(b"abcdefghij" * 200)
    run7z(["-m0=Copy", str(out / "crc.7z"), "."], crc_src)
    raw = bytearray((out / "crc.7z").read_bytes())
    raw[32 + 700] ^= 0x01
    (out / "crc.7z").write_bytes(bytes(raw))

    # A solid LZMA2 block whose size the header overstates: its last file
    # claims bytes that the block does not hold.
    lie = work / "size7"
    lie.mkdir()
    first = b"written before the lie\n"
    (lie / "a_first.txt").write_bytes(first)
    (lie / "b_second.bin").write_bytes(content("second", 400_000))
    run7z(["-m0=LZMA2", "-ms=on", "-mhc=off", str(out / "size_lzma2.7z"), "a_first.txt", "b_second.bin"], lie)
    raw = bytearray((out / "size_lzma2.7z").read_bytes())
    total = len(first) + 400_000
    patch_7z_header(raw, b"\x0c" + number_7z(total), b"\x0c" + number_7z(total + 5000))
    (out / "size_lzma2.7z").write_bytes(bytes(raw))

    # A BCJ2 block (decoded whole into memory) whose file fails its CRC.
    bcj2 = work / "crc_bcj2"
    bcj2.mkdir()
    data = content("bcj2 crc", 100_000)
    (bcj2 / "data.bin").write_bytes(data)
    run7z(["-m0=BCJ2", "-m1=LZMA:d20", "-m2=LZMA:d20", "-m3=LZMA:d20", "-mb0:1", "-mb0s1:2", "-mb0s2:3",
           "-mhc=off", str(out / "crc_bcj2.7z"), "data.bin"], bcj2)
    raw = bytearray((out / "crc_bcj2.7z").read_bytes())
    crc = struct.pack("<I", zlib.crc32(data))
    patch_7z_header(raw, crc, bytes([crc[0] ^ 1]) + crc[1:])
    (out / "crc_bcj2.7z").write_bytes(bytes(raw))

    # One entry larger than a decoded piece, for a stop inside it.
    one = work / "one_big7"
    one.mkdir()
    (one / "big.bin").write_bytes(content("one big", 1_500_000))
    run7z(["-m0=LZMA2", str(out / "one_big.7z"), "big.bin"], one)

    full = (out / "lzma2.7z").read_bytes()
    (out / "truncated.7z").write_bytes(full[: len(full) // 2])
    (out / "notarchive.7z").write_bytes(b"7z\xbc\xaf\x27\x1c" + b"\x00" * 10)

    # Names patched in a plain (uncompressed) header: same length, CRCs recomputed.
    for stem, placeholder, hostile in [("hostile_dotdot", "aa/evil.txt", "../evil.txt"),
                                       ("hostile_colon", "aa_evil.txt", "aa:evil.txt"),
                                       ("hostile_device", "aa/CON1.txt", "aa/CON.txt."[:11]),
                                       ("hostile_dot_folder", "aaaa/a.txt", "dot./a.txt"),
                                       ("hostile_dot_file", "aa/c.txtx", "aa/c.txt."),
                                       ("hostile_space", "aaaa/a.txt", "spa /a.txt")]:
        d = work / stem
        (d / Path(placeholder).parent).mkdir(parents=True, exist_ok=True)
        (d / "before.txt").write_bytes(b"written before the bad entry")
        (d / placeholder).write_bytes(b"must not be written")
        run7z(["-m0=Copy", "-mhc=off", "-ms=off", str(out / f"{stem}.7z"), "before.txt", placeholder], d)
        raw = bytearray((out / f"{stem}.7z").read_bytes())
        old = placeholder.encode("utf-16-le")
        at = raw.find(old)
        if at < 0:
            old = placeholder.replace("/", "\\").encode("utf-16-le")
            at = raw.find(old)
        assert at > 0, stem
        raw[at: at + len(old)] = hostile.encode("utf-16-le")
        fix_7z_crcs(raw)
        (out / f"{stem}.7z").write_bytes(bytes(raw))


def temporary_name(target):
    """The name an entry's file is written under beside its target, before it
    is moved there."""
    return "~ruzevod-unpack.%08x.tmp" % zlib.crc32(target.encode("utf-16-le"))


def make_full_disk(root):
    """Character devices like /dev/full: opening works, every write fails as on
    a full disk. For the unpacks they stand where the entry's file is written
    first (Wine removes no device, so they stay there). Made only where mknod
    is allowed; the tests skip otherwise."""
    for rel in ["download.bin", "zip_dst/" + temporary_name("readme.txt"),
                "7z_dst/a/b/" + temporary_name("big.bin")]:
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        try:
            os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except OSError:
            shutil.rmtree(root, ignore_errors=True)
            return
    (root / "ready").write_text("devices made\n")


def main():
    out = Path(sys.argv[1]).resolve() / "archives"
    work = Path(sys.argv[1]).resolve() / "archive_work"
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    full = Path(sys.argv[1]).resolve() / "fulldisk"
    shutil.rmtree(full, ignore_errors=True)
    out.mkdir(parents=True)
    work.mkdir(parents=True)
    os.environ.setdefault("LC_ALL", "C.UTF-8")
    make_zips(out, work)
    make_7zs(out, work)
    # The expected tree, for the tests to compare with: name, size, SHA-256 (or "dir").
    lines = []
    for name, data in TREE.items():
        lines.append(f"{name}\tdir" if data is None else f"{name}\t{hashlib.sha256(data).hexdigest()}")
    (out / "tree.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    lines = [f"{name}\t{hashlib.sha256(data).hexdigest()}" for name, data in BIG_TREE.items()]
    (out / "big_tree.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    shutil.rmtree(work, ignore_errors=True)
    make_full_disk(full)


if __name__ == "__main__":
    main()
