#!/usr/bin/env python3
"""Writes a benchmark input file of one shape.

    make_input.py SHAPE SIZE_BYTES FILE

text:    ordinary CR LF text, lines of 20 to 100 characters
crlf:    nothing but CR LF pairs
nolf:    text with CR line ends and no line feed at all
random:  random bytes, none of them 26 (the end-of-text mark)
"""
import os
import random
import sys

shape, size, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
chunk = 1 << 20


def text_block(seed, cr_only):
    rng = random.Random(seed)
    words = b"the quick brown fox jumps over lazy dog KORVELT converts line ends 0123456789".split()
    out = bytearray()
    while len(out) < chunk:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 16)))
        out += line + (b"\r" if cr_only else b"\r\n")
    return bytes(out)


def random_block(_seed):
    return os.urandom(chunk).replace(b"\x1a", b"\x1b")


make = {
    "text": lambda s: text_block(s, False),
    "crlf": lambda s: b"\r\n" * (chunk // 2),
    "nolf": lambda s: text_block(s, True),
    "random": random_block,
}[shape]

with open(name, "wb") as f:
    left, seed = size, 0
    # A few distinct blocks repeated: enough variety for the branch
    # predictor, cheap to make at a gibibyte.
    blocks = [make(i) for i in range(4)]
    while left > 0:
        block = blocks[seed % 4] if shape != "random" else make(seed)
        f.write(block[:left])
        left -= min(left, len(block))
        seed += 1
