#!/usr/bin/env python3
"""Writes the seed corpus of saved_text_fuzzer into corpus/saved-text/:
stored texts as UTF-8, from catalog texts and their patterns to texts made to
make the patterns backtrack, placeholders of every form malformed UTF-8 and NULs."""

import hashlib
import os

SEEDS = [
    "Scan complete".encode(),
    "扫描完成\nUsed 12.5 GB\n\n".encode(),
    "Used 1 GB · Free 2 GB\nFile system capacity 3 GB (reported by system)".encode(),
    "%1 · Disk %2 / Partition %3".encode(),
    "%L1 %99 %100 %0 %%1 %".encode(),
    ("扫描源：" + "\n保存位置：\n两者位于同一物理磁盘（磁盘 ）" * 300).encode(),
    (" · Disk " * 2000).encode(),
    "Used ".encode() + b"x" * 16379,
    b"\xff\xfe\xed\xa0\x80 Used \xc3",
    # Found by the fuzzer: NULs, which a C string would end at.
    b"\x00\x00\x00\n\x8fq\x14\x90\n\n",
    "/media/user/DCIM/IMG_0001.JPG".encode(),
]


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "saved-text")
    os.makedirs(folder, exist_ok=True)
    for seed in SEEDS:
        with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
