#!/usr/bin/python3
"""A file of the given size in MiB that compresses like a game package:
text-like runs mixed with incompressible bytes."""
import os
import random
import sys

path, mib = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.dirname(path), exist_ok=True)
rng = random.Random(1)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))).encode()
         for _ in range(2000)]
with open(path, "wb") as f:
    for block in range(mib):
        text = bytearray()
        while len(text) < 768 * 1024:
            text += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        f.write(bytes(text[:768 * 1024]))
        f.write(os.urandom(256 * 1024))
