#!/usr/bin/env python3
"""Writes the seeds of the raw NTFS analyser's fuzzer into corpus/ntfs-raw/ (see NtfsRawHarness.h).

Each is a flags byte, then the first 96 KiB of the committed ntfs-512 fixture (boot sector, MFT from byte
16384 with the fixture's first files) placed as a lost volume would lie: at the start of a volume device,
behind 8 KiB or 512 bytes of a disk, or with its boot sector gone.
"""
import gzip
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "engine", "scanners", "fixtures", "ntfs-512.img.gz")
OUT = os.path.join(HERE, "corpus", "ntfs-raw")
KEEP = 96 * 1024


def main():
    with gzip.open(FIXTURE) as f:
        volume = f.read()[:KEEP]
    headless = bytes(512) + volume[512:]
    seeds = {
        "known_volume": bytes([1]) + volume,
        "lost_on_disk_8k": bytes([0]) + bytes(8192) + volume,
        # Records start in the last sector of 16-sector buffers.
        "lost_on_disk_odd_sector": bytes([2]) + bytes(512) + volume,
        "volume_without_boot_sector": bytes([1]) + headless,
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
