#!/usr/bin/env python3
"""Scores carved files against what was placed in an image.

  score.py PLACED.tsv ours DIR      files named "<offset>.<ext>" (carve_scan --extract)
  score.py PLACED.tsv photorec DIR  PhotoRec's output folders (DIR/*/f<sector>*.<ext>)

A placed file is found when a carved file starts at its offset, and exact when
that file's bytes are the placed file's (sha256). Prints one line per kind and
a total, and with --missing the files that were not found or not exact.
"""
import collections
import hashlib
import os
import re
import sys


def carved(kind, top):
    out = {}
    if kind == "ours":
        for name in os.listdir(top):
            m = re.match(r"(\d+)\.", name)
            if m:
                out[int(m.group(1))] = os.path.join(top, name)
    else:
        for d in os.listdir(top):
            if not os.path.isdir(os.path.join(top, d)):
                continue
            for name in os.listdir(os.path.join(top, d)):
                m = re.match(r"[ft](\d+)", name)
                if m:
                    out[int(m.group(1)) * 512] = os.path.join(top, d, name)
    return out


def main():
    placed_path, kind, top = sys.argv[1:4]
    missing = "--missing" in sys.argv
    files = carved(kind, top)
    rows = collections.OrderedDict()
    total = [0, 0, 0]
    notes = []
    for line in open(placed_path):
        if line.startswith("#"):
            continue
        offset, size, sha, k, name = line.rstrip("\n").split("\t")
        offset, size = int(offset), int(size)
        row = rows.setdefault(k, [0, 0, 0])
        row[0] += 1
        total[0] += 1
        path = files.get(offset)
        if not path:
            notes.append(f"not found\t{name}\t{offset}")
            continue
        row[1] += 1
        total[1] += 1
        data = open(path, "rb").read()
        if hashlib.sha256(data).hexdigest() == sha:
            row[2] += 1
            total[2] += 1
        else:
            notes.append(f"not exact\t{name}\t{offset}\tplaced {size}, carved {len(data)}")
    print(f"{kind}: {len(files)} files carved")
    print("kind\tplaced\tfound\texact")
    for k, (p, f, e) in rows.items():
        print(f"{k}\t{p}\t{f}\t{e}")
    print(f"total\t{total[0]}\t{total[1]}\t{total[2]}")
    if missing:
        print("\n".join(notes))


main()
