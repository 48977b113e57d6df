#!/usr/bin/env python3
"""Writes the seeds of the engine snapshot fuzzer into corpus/snapshot/.

The harness puts the header of its own 64 KiB source in front of each seed
(magic, size, sample mask, identity), so a seed is one flag byte (1: the first
format, 8-byte numbers) and the rest of a snapshot: the device count, the
devices breadth-first with their records, and the end marker "SNAPEND1".
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "snapshot")
ALL = (1 << 64) - 1
END = 0x31444E4550414E53
SIZE = 64 * 1024
DIR, FILE, COMPRESSED = 0x80, 0x10, 0x02


class Snap:
    def __init__(self, fixed=False):
        self.fixed = fixed
        self.b = bytearray()

    def num(self, v):
        if self.fixed:
            self.b += struct.pack("<Q", v)
            return self
        while True:
            byte = v & 0x7F
            v >>= 7
            self.b.append(byte | (0x80 if v else 0))
            if not v:
                return self

    def str(self, text):
        units = text.encode("utf-16-le")
        self.num(len(units) // 2)
        if self.fixed:
            for i in range(0, len(units), 2):
                self.num(units[i] | units[i + 1] << 8)
        else:
            self.b += units
        return self

    def device(self, parent, base, limit, first=0, cluster=512, fs=0, name="D", label=""):
        self.num(parent).num(limit - base).num(base).num(limit).num(first).num(cluster).num(512)
        return self.num(0).num(0).num(fs).str(name).str(label)

    def record(self, parent, name, ident, attributes, size=0, runs=b""):
        self.num(parent).str(name).num(size).num(ident).num(0).num(attributes).num(0).num(0)
        self.b += runs
        return self.num(239)

    def runs(self, *nodes):
        r = Snap(self.fixed)
        for node in nodes:
            if node[0] == 1:
                r.num(1).num(node[1]).num(node[2])
            else:
                r.num(2).num(len(node[1]))
                r.b += node[1]
        return bytes(r.b)


def tree(s, npf=1):
    s.num(5).num(npf)
    s.record(ALL, "root", 5, DIR)
    s.record(0, "NoParentFolder", ALL - 1, DIR)
    s.record(0, "DCIM", 10, DIR)
    s.record(2, "a.jpg", 11, FILE | 0x20, 300, s.runs((1, 5, 3), (1, 40, 2)))
    s.record(0, "r.txt", 12, FILE, 3, s.runs((2, b"abc")))
    return s


def main():
    os.makedirs(OUT, exist_ok=True)
    one = Snap()
    one.num(1).device(ALL, 0, SIZE, name="DiskImg", label="Disk")
    tree(one).num(END)

    nested = Snap()
    nested.num(3).device(ALL, 0, SIZE)
    tree(nested)
    nested.device(0, 4096, 32768, 0, 4096, 1, "Partition1(NTFS)")
    nested.num(2).num(ALL).record(ALL, "root", 5, DIR)
    nested.record(0, "packed.jpg", 40, FILE | COMPRESSED, 8192, nested.runs((1, 0, 2), (1, 3, 14)))
    nested.device(1, 8192, 16384, 1024, 512, 4, "inner", "label")
    nested.num(1).num(ALL).record(ALL, "root", 2, DIR).num(END)

    legacy = Snap(fixed=True)
    legacy.num(1).device(ALL, 0, SIZE)
    tree(legacy).num(END)

    seeds = {"one_device": b"\x00" + one.b, "nested": b"\x00" + nested.b, "legacy": b"\x01" + legacy.b}
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
