#!/usr/bin/env python3
"""Writes the seeds of the ReadFile fuzzer into corpus/readfile/.

Layout (see ReadFileFuzz.cpp): flags (1: compressed, 2: NTFS, bits 2-3:
cluster size 512 << n, 0x10: resident), then the extents (count, then start
and count bytes each) or the resident bytes, the size (u32), the offset and
length in clusters (one byte each), then the device's bytes.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "readfile")


def extents(runs):
    return bytes([len(runs)]) + b"".join(bytes([s, c]) for s, c in runs)


def main():
    os.makedirs(OUT, exist_ok=True)
    cluster = 4096
    unit = bytearray(cluster)
    unit[0:5] = struct.pack("<H", 0xB002) + b"\x00ab"
    seeds = {
        "compressed_unit": bytes([0x0F]) + extents([(1, 1), (0, 15), (2, 16)]) + struct.pack("<I", 2 * 65536)
        + bytes([0, 32]) + bytes(cluster) + bytes(unit) + bytes(range(256)) * 16 * 16,
        "extents": bytes([0x0C]) + extents([(2, 2), (5, 1)]) + struct.pack("<I", 12000) + bytes([0, 3])
        + bytes(range(256)) * 16 * 6,
        "sparse_ntfs": bytes([0x0E]) + extents([(0, 2), (1, 1)]) + struct.pack("<I", 3 * cluster) + bytes([0, 3])
        + b"\x55" * 2 * cluster,
        "resident": bytes([0x1C, 10]) + b"0123456789" + struct.pack("<I", 10) + bytes([0, 1]),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
