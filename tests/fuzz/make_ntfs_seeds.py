#!/usr/bin/env python3
"""Writes the seeds of the NTFS fuzzers into corpus/ntfs-mft/ and corpus/ntfs-runs/.

ntfs-mft (see NtfsMftHarness.h): a flags byte, then one MFT record (bit 0 clear; bit 1: 4096-byte record)
or the MFT area of a volume from byte 16384 (bit 0 set; bit 1: 4096-byte clusters, bit 2: 4096-byte
records). The records come as stored (update-sequence protected) from the committed fixture images, whose
MFTs start at byte 16384. ntfs-runs: data-run lists, from the same records and made by hand.
"""
import gzip
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "engine", "scanners", "fixtures")
MFT_AT = 16384


def image(name):
    with gzip.open(os.path.join(FIXTURES, name + ".img.gz")) as f:
        return f.read()


def record(img, number, size):
    return img[MFT_AT + number * size:MFT_AT + (number + 1) * size]


def data_runs(rec, size):
    """The runs of the first non-resident $DATA attribute, fixed up."""
    rec = bytearray(rec)
    usa, count = struct.unpack_from("<HH", rec, 4)
    for i in range(1, count):
        rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
    at = struct.unpack_from("<H", rec, 20)[0]
    while at + 16 <= size:
        kind, length = struct.unpack_from("<II", rec, at)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x80 and rec[at + 8]:
            runs = struct.unpack_from("<H", rec, at + 32)[0]
            return bytes(rec[at + runs:at + length])
        at += length
    return None


def main():
    mft = os.path.join(HERE, "corpus", "ntfs-mft")
    runs = os.path.join(HERE, "corpus", "ntfs-runs")
    os.makedirs(mft, exist_ok=True)
    os.makedirs(runs, exist_ok=True)
    n512, n4k, n4kn = image("ntfs-512"), image("ntfs-4k"), image("ntfs-4kn")
    records = {
        # name: (image, record number, record size)
        "mft_record0": (n4k, 0, 1024),
        "resident_deleted": (n512, 65, 1024),
        "deleted_folder": (n512, 125, 1024),
        "compressed_deleted": (n512, 138, 1024),
        "sparse_deleted": (n512, 143, 1024),
        "fragmented_deleted": (n4k, 150, 1024),
        "record4096_resident_2000": (n4kn, 65, 4096),
        "record4096_160_runs": (n4kn, 79, 4096),
    }
    seeds = {}
    run_seeds = {}
    for name, (img, number, size) in records.items():
        rec = record(img, number, size)
        seeds["record_" + name] = bytes([0x02 if size == 4096 else 0x00]) + rec
        found = data_runs(rec, size)
        if found:
            run_seeds[name] = found
    seeds["volume_4k"] = bytes([0x03]) + n4k[MFT_AT:MFT_AT + 100 * 1024]
    seeds["volume_512"] = bytes([0x01]) + n512[MFT_AT:MFT_AT + 100 * 1024]
    run_seeds.update({
        "sparse_and_back": bytes([0x21, 0x04, 0x00, 0x01, 0x01, 0x0C, 0x11, 0x04, 0xF0, 0x00]),
        "long_fields": bytes([0x19]) + bytes(range(1, 10)) + bytes([0x91, 0x01]) + bytes(range(9)) + b"\x00",
        "cut_header": bytes([0x11, 0x02, 0x10, 0x44, 0x01]),
    })
    for folder, items in ((mft, seeds), (runs, run_seeds)):
        for name, data in items.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
