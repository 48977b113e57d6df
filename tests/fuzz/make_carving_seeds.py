#!/usr/bin/env python3
"""Seed corpora for feature_table_fuzzer and carving_fuzzer.

feature-table: the shipped tables, a few malformed and UTF-16 ones, and a
binary table. carving: the first bytes of files of each kind from the carving
fixture image (tests/engine/scanners/fixtures/carving.img.gz), whole where
they are small, each after two sectors of the image's random bytes.
"""
import gzip
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FIX = os.path.join(ROOT, "tests", "engine", "scanners", "fixtures")


def write(corpus, name, data):
    d = os.path.join(HERE, "corpus", corpus)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)


def tables():
    for t in ("Feature.txt", "DeepConfig.txt"):
        write("feature-table", t.lower().replace(".txt", ""), open(os.path.join(ROOT, "resources", "config", t), "rb").read())
    write("feature-table", "malformed", b"[NODE]\r\nEXNAME=a b\r\nMIN=-1\r\nMAX=99999999999\r\nHEAD={12,1FF}\r\n"
          b"TAIL=12,ff\r\nHEAD={,}\r\nSCAN=YES\r\n[node]\r\n[NODE_END]\r\n[NODE]\r\nEXNAME=open\r\n")
    text = "[NODE]\r\nEXNAME=\u7167\u7247\r\nMIN=1\r\nMAX=2\r\nHEAD={0,ff}\r\n[NODE_END]\r\n"
    write("feature-table", "utf16", b"\xff\xfe" + text.encode("utf-16-le"))
    name = "abc".encode("utf-16-le")
    record = struct.pack("<IHHIIH", 0xFF08FF08, 2 * 3 + 20, 0, 5000, 1024, 3) + name + b"\0\0"
    record += struct.pack("<III", 1, 0, 0x47) + struct.pack("<III", 2, 9, 0x3B) + struct.pack("<III", 3, 0, 0)
    write("feature-table", "binary", record + record[:30])


def carving():
    image = gzip.open(os.path.join(FIX, "carving.img.gz")).read()
    seen = set()
    for line in open(os.path.join(FIX, "reference", "carving.placed.tsv")):
        if line.startswith("#"):
            continue
        offset, size, _, kind, _ = line.split("\t")
        offset, size = int(offset), int(size)
        if kind in seen:
            continue
        seen.add(kind)
        take = size if size <= 24576 else 16384
        noise = image[offset - 1024:offset] if offset >= 1024 else bytes(1024)
        write("carving", kind, noise + image[offset:offset + take])


# The walk each kind of the devices image is sized by: its index in
# CarvingWalksHarness.h's list, the first byte of the seed.
WALKS = ["mp4", "m4v", "mov", "3gp", "m4a", "heic", "mkv", "webm", "mts", "m2ts", "webp", "avi", "wav", "aif",
         "flac", "ogg", "opus", "ogv", "mp3", "tif", "cr2", "nef", "arw", "dng", "wma", "wmv", "jpg", "ape"]
DEVICE_KINDS = {"mp4h264": "mp4", "mp4mp42": "mp4", "mp4hevc": "mp4", "mov": "mov", "m4v": "m4v", "3gp": "3gp",
                "3g2": "3gp", "m4a": "m4a", "heic": "heic", "mkv": "mkv", "webm": "webm", "webmvp9": "webm",
                "ts": "mts", "m2ts": "m2ts", "webp": "webp", "avi": "avi", "wav": "wav", "aiff": "aif",
                "flac": "flac", "ogg": "ogg", "opus": "opus", "ogv": "ogv", "mp3id3v24": "mp3",
                "mp3id3flags": "mp3", "mp3bare": "mp3", "tifle": "tif", "tifbe": "tif", "dng": "dng", "nef": "nef",
                "wma": "wma", "wmv": "wmv", "jpgexif": "jpg"}


def carving_walks():
    """Whole files of the devices image where small, else their first 16 KiB, and a
    random tail after each so that the walks meet the bytes after a file.
    Beside them, kept by hand: mp3apepastlimit, found by the fuzzer (MPEG frames
    and an APE tag whose stated length runs past the device)."""
    image = gzip.open(os.path.join(FIX, "carving-devices.img.gz")).read()
    for line in open(os.path.join(FIX, "reference", "carving-devices.placed.tsv")):
        if line.startswith("#"):
            continue
        offset, size, _, kind, _ = line.split("\t")
        if kind not in DEVICE_KINDS:
            continue
        offset, size = int(offset), int(size)
        take = size + 512 if size <= 24576 else 16384
        write("carving-walks", kind, bytes([WALKS.index(DEVICE_KINDS[kind])]) + image[offset:offset + take])


tables()
carving()
carving_walks()
