#!/usr/bin/env python3
"""Writes the seeds of the image-trailer fuzzer into corpus/image-trailer/.

Layout (see ImageTrailerHarness.h): one byte whose bit 0 opens the file as a
volume image (kind 9) rather than an image of unknown kind (7), then the file.
An image the engine writes ends in a 4096-byte trailer: magic 0xFFE0FFEE,
kind, size of the data before it, sector size, cluster size, first-cluster
offset, file system, then the source's name (512 UTF-16 units) and show name
(256 units), zero-padded.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "image-trailer")


def trailer(kind, size, sector, cluster, first, fs, name, show):
    t = struct.pack("<IIQIIQI", 0xFFE0FFEE, kind, size, sector, cluster, first, fs)
    t += name.encode("utf-16-le").ljust(1024, b"\0") + show.encode("utf-16-le").ljust(512, b"\0")
    return t.ljust(4096, b"\0")


def fat16_volume():
    """Boot sector and FAT starts of a 128-sector FAT16 volume, 2 KiB clusters."""
    v = bytearray(16 * 512)
    v[0:3] = b"\xEB\x3C\x90"
    v[3:11] = b"MSWIN4.1"
    struct.pack_into("<HBHBHHBH", v, 11, 512, 4, 4, 2, 512, 128, 0xF8, 4)
    v[54:62] = b"FAT16   "
    v[510:512] = b"\x55\xAA"
    for fat in (4, 8):
        v[fat * 512:fat * 512 + 4] = b"\xF8\xFF\xFF\xFF"
    return bytes(v)


def main():
    os.makedirs(OUT, exist_ok=True)
    volume = fat16_volume()
    first = (4 + 2 * 4) * 512 + 512 * 32 - 2 * 2048
    seeds = {
        "volume_with_trailer": b"\0" + volume + trailer(9, len(volume), 512, 2048, first, 3, "E:", "Photos"),
        "disk_with_trailer": b"\0" + bytes(1024) + trailer(8, 1024, 512, 512, 0, 0, "PhysicalDrive0", "Disk 0"),
        "volume_without_trailer": b"\1" + volume,
        "trailer_without_clusters": b"\0" + volume + trailer(9, len(volume), 512, 0, first, 3, "E:", "Photos"),
        "trailer_alone": b"\0" + trailer(8, 0, 512, 512, 0, 0, "", ""),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
