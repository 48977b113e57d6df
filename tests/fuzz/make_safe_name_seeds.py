#!/usr/bin/env python3
"""Writes the seed corpus of safe_name_fuzzer into corpus/safe-name/: hostile
found names and folder paths, each as UTF-16LE code units, the name, one
U+0000, then the path. Unpaired surrogates are written as they are."""

import hashlib
import os

SEEDS = [
    ("../../escape.jpg", "../..\\etc/./x"),
    ("con.txt", "CON/aux/lpt1"),
    ("photo.jpg. . ", "dots. . /  /a"),
    ("a\x01\n\tb.jpg", "\x1f/\x7f"),
    ("照" * 120 + ".jpg", "照片/" * 20),
    ("\U0001F600" * 70 + ".mp4", "\ud800/\udc00"),
    ("", "//\\\\..\\."),
    ("a:b?.", "x<y>z|w*v\"u"),
    ("a" * 300, "b" * 300 + "/c"),
]


def utf16(text):
    out = bytearray()
    for ch in text:
        code = ord(ch)
        if 0xD800 <= code <= 0xDFFF:
            out += code.to_bytes(2, "little")
        else:
            out += ch.encode("utf-16-le")
    return bytes(out)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "safe-name")
    os.makedirs(folder, exist_ok=True)
    for name, path in SEEDS:
        data = utf16(name) + b"\x00\x00" + utf16(path)
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
