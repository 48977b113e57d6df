#!/usr/bin/env python3
"""Writes the raw-volumes fuzzer's seeds of volumes formatted again (see RawVolumesHarness.h).

reformatted-exfat: a volume device (flags byte 1) of 1 MiB, an exFAT volume of 4 KiB clusters (heap at
128 KiB, root directory at cluster 4) over the folders of an older one of 512-byte clusters whose cluster 0
lay at byte 31744: a folder holding folders A (cluster 300) and B (cluster 400), each with a file, lies where
the old geometry puts them. The analyser files them into a volume of that geometry.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "raw-volumes")
SIZE = 1 << 20


def entry_set(name, folder, cluster, size):
    """A file entry set: file entry, stream extension, name entries."""
    names = (len(name) + 14) // 15
    file_entry = bytearray(32)
    file_entry[0] = 0x85
    file_entry[1] = 1 + names
    struct.pack_into('<H', file_entry, 4, 0x10 if folder else 0x20)
    struct.pack_into('<II', file_entry, 8, 0x5A210000, 0x5A210000)
    stream = bytearray(32)
    stream[0] = 0xC0
    stream[1] = 0x03  # allocation possible, no FAT chain
    stream[3] = len(name)
    struct.pack_into('<Q', stream, 8, size)
    struct.pack_into('<I', stream, 20, cluster)
    struct.pack_into('<Q', stream, 24, size)
    out = bytes(file_entry) + bytes(stream)
    for k in range(names):
        piece = bytearray(32)
        piece[0] = 0xC1
        chars = name[15 * k:15 * (k + 1)]
        for i, c in enumerate(chars):
            struct.pack_into('<H', piece, 2 + 2 * i, ord(c))
        out += bytes(piece)
    return out


def reformatted_exfat():
    volume = bytearray(SIZE)
    boot = bytearray(512)
    boot[3:11] = b'EXFAT   '
    struct.pack_into('<QQIIIII', boot, 64, 0, SIZE // 512, 128, 8, 256, (SIZE - 128 * 1024) // 4096, 4)
    boot[108], boot[109], boot[110] = 9, 3, 1
    boot[510:512] = b'\x55\xaa'
    volume[0:512] = boot
    heap = 128 * 1024
    root = heap + 2 * 4096
    label = bytearray(32)
    label[0] = 0x83
    bitmap = bytearray(32)
    bitmap[0] = 0x81
    struct.pack_into('<IQ', bitmap, 20, 2, 32)
    upcase = bytearray(32)
    upcase[0] = 0x82
    struct.pack_into('<IQ', upcase, 20, 3, 512)
    volume[root:root + 96] = label + bitmap + upcase
    # The old geometry: cluster n at 31744 + 512 n.
    zero = 31744
    old = lambda n: zero + 512 * n
    volume[old(250):old(250) + 160] = entry_set("A", True, 300, 0) + entry_set("B", True, 400, 0)
    volume[old(300):old(300) + 96] = entry_set("photo.jpg", False, 310, 1000)
    volume[old(400):old(400) + 96] = entry_set("clip.mp4", False, 410, 700)
    volume[old(310):old(310) + 4] = b'\xff\xd8\xff\xe0'
    return bytes([1]) + bytes(volume)


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "reformatted-exfat"), "wb") as f:
        f.write(reformatted_exfat())


if __name__ == "__main__":
    main()
