#!/usr/bin/env python3
"""Writes the raw-volumes fuzzer's seeds of volumes formatted again (see RawVolumesHarness.h).

reformatted-exfat: a volume device (flags byte 1) of 256 KiB, an exFAT volume of 4 KiB clusters (heap at
32 KiB, root directory at cluster 4) over the folders of an older one of 512-byte clusters whose cluster 0
lay at byte 31744: a folder holding folders A (cluster 300) and B (cluster 400), each with a file, lies where
the old geometry puts them. The analyser files them into a volume of that geometry.

fat32-split-name: a volume device of 256 KiB, FAT32 with 512-byte clusters; folder PHOTOS (cluster 3) goes on in
cluster 5 (after folder OTHER at cluster 4), and the long-name set of its last photo is split between the two:
its three pieces end cluster 3, its 8.3 entry starts cluster 5.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "raw-volumes")
SIZE = 256 << 10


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
    struct.pack_into('<QQIIIII', boot, 64, 0, SIZE // 512, 24, 8, 64, (SIZE - 32 * 1024) // 4096, 4)
    boot[108], boot[109], boot[110] = 9, 3, 1
    boot[510:512] = b'\x55\xaa'
    volume[0:512] = boot
    heap = 32 * 1024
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
    volume[old(250):old(250) + 192] = entry_set("A", True, 300, 0) + entry_set("B", True, 400, 0)
    volume[old(300):old(300) + 96] = entry_set("photo.jpg", False, 310, 1000)
    volume[old(400):old(400) + 96] = entry_set("clip.mp4", False, 410, 700)
    volume[old(310):old(310) + 4] = b'\xff\xd8\xff\xe0'
    return bytes([1]) + bytes(volume)


def short_entry(name, attributes, cluster, size):
    e = bytearray(32)
    e[0:11] = name.encode('ascii')
    e[11] = attributes
    struct.pack_into('<HHH', e, 14, 0x6000, 0x5A21, 0x5A21)
    struct.pack_into('<H', e, 20, cluster >> 16)
    struct.pack_into('<HHHI', e, 22, 0x6000, 0x5A21, cluster & 0xFFFF, size)
    return bytes(e)


def long_pieces(name, short):
    """The long-name entries of `name` for the 8.3 name `short`, in disk order (last piece first)."""
    checksum = 0
    for c in short.encode('ascii'):
        checksum = (((checksum & 1) << 7) + (checksum >> 1) + c) & 0xFF
    chars = [ord(c) for c in name] + [0]
    chars += [0xFFFF] * (-len(chars) % 13)
    pieces = []
    for k in range(len(chars) // 13):
        e = bytearray(32)
        e[0] = (k + 1) | (0x40 if k == len(chars) // 13 - 1 else 0)
        e[11], e[13] = 0x0F, checksum
        part = chars[13 * k:13 * (k + 1)]
        for i, at in enumerate([1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]):
            struct.pack_into('<H', e, at, part[i])
        pieces.append(bytes(e))
    return b''.join(reversed(pieces))


def fat32_split_name():
    volume = bytearray(SIZE)
    boot = bytearray(512)
    boot[0:3] = b'\xeb\x58\x90'
    boot[3:11] = b'MSWIN4.1'
    struct.pack_into('<HBHBHHBH', boot, 11, 512, 1, 32, 1, 0, 0, 0xF8, 0)
    struct.pack_into('<IIIHHIHH', boot, 28, 0, SIZE // 512, 16, 0, 0, 2, 1, 6)
    boot[66] = 0x29
    boot[71:82] = b'SEED       '
    boot[82:90] = b'FAT32   '
    boot[510:512] = b'\x55\xaa'
    volume[0:512] = boot
    fat = 32 * 512
    for cluster, value in {0: 0x0FFFFFF8, 1: 0x0FFFFFFF, 2: 0x0FFFFFFF, 3: 5, 4: 0x0FFFFFFF, 5: 0x0FFFFFFF,
                           6: 0x0FFFFFFF}.items():
        struct.pack_into('<I', volume, fat + 4 * cluster, value)
    at = lambda n: (48 + n - 2) * 512
    label = bytearray(short_entry('SEED       ', 0x08, 0, 0))
    label[14:18] = bytes(4)
    volume[at(2):at(2) + 96] = bytes(label) + short_entry('PHOTOS     ', 0x10, 3, 0) + \
        short_entry('OTHER      ', 0x10, 4, 0)
    photos = short_entry('.          ', 0x10, 3, 0) + short_entry('..         ', 0x10, 0, 0)
    for i in range(11):
        photos += short_entry('IMG_%04dJPG' % (i + 1), 0x20, 6, 100)
    photos += long_pieces('a long photo name that is split.jpg', 'ALONGP~1JPG')
    assert len(photos) == 512
    volume[at(3):at(3) + 512] = photos
    volume[at(4):at(4) + 64] = short_entry('.          ', 0x10, 4, 0) + short_entry('..         ', 0x10, 0, 0)
    volume[at(5):at(5) + 96] = short_entry('ALONGP~1JPG', 0x20, 6, 100) + \
        short_entry('IMG_0012JPG', 0x20, 6, 100) + short_entry('IMG_0013JPG', 0x20, 6, 100)
    volume[at(6):at(6) + 4] = b'\xff\xd8\xff\xe0'
    return bytes([1]) + bytes(volume)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in (("reformatted-exfat", reformatted_exfat()), ("fat32-split-name", fat32_split_name())):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
