#!/usr/bin/env python3
"""Writes the seed corpus of preview_decode_fuzzer into corpus/preview-decode/:
the small media and office fixtures, each behind the control byte that picks
its route (0 image, 1 PDF, 2 office, 3 RTF, 4 text, 5 binary; +8 compact,
+16 the second page or frame)."""

import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA = os.path.join(HERE, "..", "backend", "fixtures", "media")
OFFICE = os.path.join(HERE, "..", "backend", "fixtures", "office")

SEEDS = [
    (0, MEDIA, "oriented.jpg"), (8, MEDIA, "picture.png"), (0, MEDIA, "picture.tiff"),
    (0, MEDIA, "picture.webp"), (8, MEDIA, "picture.svg"), (16, MEDIA, "frames.gif"),
    (1, MEDIA, "encrypted.pdf"), (5, MEDIA, "tone.mp3"),
    (2, OFFICE, "text.docx"), (10, OFFICE, "preview.numbers"), (2, OFFICE, "sheets.xlsx"),
]
INLINE = [
    (3, b"{\\rtf1\\ansi\\ansicpg936 {\\fonttbl{\\f0 Song;}}\\f0 text\\par \\'c4\\'e3}"),
    (4, "文本 text\r\n".encode("utf-8")), (4, b"\xff\xfet\x00e\x00x\x00t\x00"),
    (2, bytes.fromhex("d0cf11e0a1b11ae1") + bytes(504)),
    (1, b"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n"),
]


def main():
    out = os.path.join(HERE, "corpus", "preview-decode")
    os.makedirs(out, exist_ok=True)
    seeds = [(c, open(os.path.join(d, n), "rb").read()) for c, d, n in SEEDS] + INLINE
    for control, data in seeds:
        seed = bytes([control]) + data
        with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
