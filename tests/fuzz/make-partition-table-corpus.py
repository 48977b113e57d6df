#!/usr/bin/env python3
"""Writes the seed corpus of partition_table_fuzzer into corpus/partition-table/.

Each seed is the harness's header (u64 disk length, u8 sector-size selector)
followed by the first bytes of a disk: the first 64 KiB of the sfdisk fixtures
(their disks are 8 MiB long, the rest reads as zeros) and small hand-built
disks that reach the extended chain, the GPT backup and the damaged cases.
Run from anywhere; needs the fixtures of tests/platform/fixtures.
"""
import gzip
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "partition-table")
FIXTURES = os.path.join(HERE, "..", "platform", "fixtures")


def seed(name, disk, length=None, selector=0):
    # Trailing zeros need not be stored: the harness reads zeros past the input.
    length = len(disk) if length is None else length
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(struct.pack("<QB", length, selector) + bytes(disk).rstrip(b"\0"))


def slot(disk, lba, i, kind, start, count, boot=0, sector=512):
    at = lba * sector + 446 + 16 * i
    disk[at:at + 16] = struct.pack("<B3xB3xII", boot, kind, start, count)
    disk[lba * sector + 510:lba * sector + 512] = b"\x55\xaa"


def gpt(disk, lba, alternate, entries, parts, sector=512, count=128):
    array = bytearray(count * 128)
    for i, (type_byte, first, last, name) in enumerate(parts):
        e = 128 * i
        array[e] = type_byte
        array[e + 16] = i + 1
        array[e + 32:e + 48] = struct.pack("<QQ", first, last)
        encoded = name.encode("utf-16-le")[:72]
        array[e + 56:e + 56 + len(encoded)] = encoded
    disk[entries * sector:entries * sector + len(array)] = array
    sectors = len(disk) // sector
    header = bytearray(92)
    header[0:8] = b"EFI PART"
    struct.pack_into("<IIIIQQQQ", header, 8, 0x00010000, 92, 0, 0, lba, alternate, 6, sectors - 6)
    header[56] = 0x42
    struct.pack_into("<QIII", header, 72, entries, count, 128, zlib.crc32(array))
    struct.pack_into("<I", header, 16, zlib.crc32(header))
    disk[lba * sector:lba * sector + sector] = bytes(header) + bytes(sector - 92)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in ("mbr", "gpt"):
        with gzip.open(os.path.join(FIXTURES, name + ".img.gz")) as f:
            seed("sfdisk-" + name, f.read(65536), 8 << 20)

    disk = bytearray(64 * 512)
    slot(disk, 0, 0, 0x07, 2, 4, 0x80)
    slot(disk, 0, 1, 0x0F, 8, 40)
    slot(disk, 0, 3, 0xEF, 50, 10)
    slot(disk, 8, 0, 0x83, 1, 4)
    slot(disk, 8, 1, 0x05, 10, 20)
    slot(disk, 18, 0, 0x0B, 1, 4)
    seed("mbr-extended-chain", disk)
    slot(disk, 18, 1, 0x05, 0, 20)
    seed("mbr-looping-chain", disk)

    disk = bytearray(48 * 512)
    slot(disk, 0, 0, 0xEE, 1, 47)
    parts = [(0x28, 10, 20, "EFI system"), (0xAF, 21, 200, "Photos")]
    gpt(disk, 47, 1, 43, parts, count=16)
    gpt(disk, 1, 47, 2, parts, count=16)
    seed("gpt-both-copies", disk)
    disk[2 * 512] ^= 0xFF
    seed("gpt-damaged-primary", disk)

    disk = bytearray(64 * 4096)
    slot(disk, 0, 0, 0xEE, 1, 63, sector=4096)
    gpt(disk, 1, 63, 2, [(0xAF, 6, 40, "4K")], sector=4096)
    seed("gpt-4k-sectors", disk, selector=3)


if __name__ == "__main__":
    main()
