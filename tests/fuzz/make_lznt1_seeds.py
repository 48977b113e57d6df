#!/usr/bin/env python3
"""Writes the hand-made seeds of the LZNT1 fuzzer into corpus/lznt1/.

The seeds named ntfs3g_* are compression units cut from
tests/engine/fixtures/ntfs_compressed.img.gz (clusters 0x169-0x16c and
0x181-0x182, the first and last unit of /c/mixed.bin), behind the byte 0x10.

Each seed is one byte that picks the destination size (low four bits: whole
4096-byte chunks; 0x10: 100 bytes short), then an LZNT1 stream.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "lznt1")


def length_bits(pos):
    k, p = 0, pos - 1
    while p >= 16:
        p >>= 1
        k += 1
    return 12 - k


def chunk(tokens):
    """tokens: bytes for literals, (displacement, length) tuples for references."""
    body, out = bytearray(), 0
    for i in range(0, len(tokens), 8):
        flags, group = 0, bytearray()
        for bit, t in enumerate(tokens[i:i + 8]):
            if isinstance(t, tuple):
                d, n = t
                lb = length_bits(out)
                group += struct.pack("<H", ((d - 1) << lb) | (n - 3))
                flags |= 1 << bit
                out += n
            else:
                group.append(t)
                out += 1
        body += bytes([flags]) + group
    return struct.pack("<H", 0xB000 | (len(body) - 1)) + body


def raw(data):
    return struct.pack("<H", 0x3FFF) + data


def main():
    os.makedirs(OUT, exist_ok=True)
    rnd = random.Random(7)
    text = b"LZNT1 seed text, LZNT1 seed text again. "
    seeds = {
        "literals": b"\x01" + chunk(list(b"abc")),
        "repeat": b"\x01" + chunk([ord("x"), (1, 10)]),
        "text": b"\x02" + chunk(list(text[:20]) + [(20, 20), (40, 18)]) + chunk(list(b"tail")) + b"\0\0",
        "raw": b"\x02" + raw(bytes(rnd.getrandbits(8) for _ in range(4096))) + chunk([0, (1, 4095)]),
        "wide": b"\x01" + chunk(list(range(256)) * 8 + [(2048, 34), (1, 18)]),
        "short_dest": b"\x12" + chunk(list(b"one")) + chunk(list(b"two")),
        "bad_reference": b"\x01" + chunk([(1, 3)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
