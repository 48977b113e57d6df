#!/usr/bin/env python3
"""Writes the seed corpus of preview_decode_fuzzer into corpus/preview-decode/:
the small media and office fixtures, each behind the control byte that picks
its route (0 image, 1 PDF, 2 office, 3 RTF, 4 text, 5 binary; +8 compact,
+16 the second page or frame), and hand-built hostile pictures in compact
mode, as thumbnails decode them: SVG with deep nesting, recursive and
fanning-out `use` and huge declared sizes, TIFF with many pages and huge
strips, PNG with every row filter, invalid filters, split or cut-short data,
and PDF, GIF, WebP, PNG and ICO with huge or inconsistent sizes."""

import hashlib
import os
import struct
import zlib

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


def svg_seeds():
    head = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
    deep = head + ' width="64" height="64">' + '<g>' * 20000 + '<rect width="9" height="9"/>' + '</g>' * 20000 + '</svg>'
    selfuse = head + ' width="64" height="64"><defs><g id="a"><use xlink:href="#a"/><rect width="5" height="5"/></g></defs><use xlink:href="#a"/></svg>'
    mutual = head + ' width="64" height="64"><defs><g id="a"><use xlink:href="#b"/></g><g id="b"><use xlink:href="#a"/></g></defs><use xlink:href="#b"/></svg>'
    # Ten levels of ten uses each: 10^10 rectangles if nothing bounds it.
    fan = head + ' width="64" height="64"><defs><rect id="l0" width="1" height="1"/>'
    for level in range(1, 11):
        fan += '<g id="l%d">' % level + ''.join('<use xlink:href="#l%d"/>' % (level - 1) for _ in range(10)) + '</g>'
    fan += '</defs><use xlink:href="#l10"/></svg>'
    huge = head + ' width="100000000" height="100000000" viewBox="0 0 10 10"><circle r="5" cx="5" cy="5"/></svg>'
    edge = head + ' width="10000" height="8000"><circle r="4000" cx="5000" cy="4000"/></svg>'
    return [(8, x.encode()) for x in (deep, selfuse, mutual, fan, huge, edge)]


def tiff(width, height, pages=1, strip_bytes=None, with_pixels=False):
    """Little-endian uncompressed RGB TIFF; every page is one strip, and all
    pages share the same pixel bytes, written once (or not at all)."""
    pixels = bytes(width * height * 3) if with_pixels else b""
    data_at = 8
    out = bytearray(b"II*\0" + struct.pack("<I", 8 + len(pixels)) + pixels)
    count = strip_bytes if strip_bytes is not None else width * height * 3
    for page in range(pages):
        at = len(out)
        entries = 10
        bits_at = at + 2 + entries * 12 + 4
        next_at = bits_at + 6 if page + 1 < pages else 0
        out += struct.pack("<H", entries)
        for tag, typ, value in ((256, 4, width), (257, 4, height), (258, 3, bits_at), (259, 3, 1), (262, 3, 2),
                                (273, 4, data_at), (277, 3, 3), (278, 4, height), (279, 4, count), (284, 3, 1)):
            n = 3 if tag == 258 else 1
            field = struct.pack("<HH", value, 0) if typ == 3 and tag != 258 else struct.pack("<I", value)
            out += struct.pack("<HHI", tag, typ, n) + field
        out += struct.pack("<I", next_at) + struct.pack("<HHH", 8, 8, 8)
    return bytes(out)


def gif(width, height, frames):
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + bytes(6)
    for _ in range(frames):
        out += b"\x21\xf9\x04\x00\x00\x00\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02\x02\x44\x01\x00"
    return out + b"\x3b"


def webp_lossless(width, height):
    bits = (width - 1) | ((height - 1) << 14)
    payload = b"\x2f" + struct.pack("<I", bits) + bytes(16)
    chunk = b"VP8L" + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    idat = zlib.compress(b"".join(b"\0" + bytes(width * 3) for _ in range(min(height, 4))))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def png_rows(width, height, colour, filters, split=False):
    """An 8-bit RGB (colour 2) or RGBA (6) PNG of `height` patterned rows, row
    y filtered by filters[y % len(filters)] (5 and up are invalid); `split`
    puts a text chunk between two halves of the data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    channels = 3 if colour == 2 else 4
    rows = b"".join(bytes([filters[y % len(filters)]]) + bytes((x * 7 + y * 3) % 256 for x in range(width * channels))
                    for y in range(height))
    idat = zlib.compress(rows)
    data = chunk(b"IDAT", idat)
    if split:
        data = chunk(b"IDAT", idat[:len(idat) // 2]) + chunk(b"tEXt", b"k\0v") + chunk(b"IDAT", idat[len(idat) // 2:])
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + data + chunk(b"IEND", b"")


def ico(entries, inner, present=None):
    """An icon directory declaring `entries` images, of which `present` are
    written, all pointing at `inner`."""
    present = entries if present is None else present
    head = struct.pack("<HHH", 0, 1, entries)
    offset = 6 + 16 * present
    dirs = b"".join(struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(inner), offset) for _ in range(present))
    return head + dirs + inner


def pdf(width, height, pages):
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (3 + i) for i in range(pages)), pages)]
    objects += ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] >>" % (width, height)] * pages
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj %s endobj\n" % (number, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer << /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def hostile_seeds():
    return svg_seeds() + [
        (8, tiff(64, 48, pages=1000, with_pixels=True)),
        (24, tiff(64, 48, pages=3, with_pixels=True)),
        (8, tiff(10000, 8000)),
        (8, tiff(4000, 4000, strip_bytes=0xFFFFFFF0)),
        (8, gif(65535, 65535, 2)),
        (24, gif(400, 300, 300)),
        (8, webp_lossless(16384, 16384)),
        (8, webp_lossless(10000, 8000)),
        (8, png(10000, 8000)),
        (8, png(4000, 3000)),
        (8, png_rows(600, 450, 2, [0, 1, 2, 3, 4])),
        (8, png_rows(600, 450, 6, [4, 3, 2, 1, 0])),
        (8, png_rows(600, 450, 2, [0, 1, 7])),
        (8, png_rows(600, 450, 2, [3], split=True)),
        (8, png_rows(600, 450, 2, [1])[:-40]),
        (8, ico(1, png(10000, 8000))),
        (8, ico(65535, png(16, 16), present=64)),
        (8, ico(3, png(64, 64))),
        (9, pdf(14400, 14400, 1)),
        # A page tree that lists itself as its kid: the PDF engine loops on it.
        (9, pdf(14400, 14400, 1).replace(b"/Kids [3 0 R]", b"/Kids [2 0 R]")),
        (9, pdf(1, 200000, 2)),
        (25, pdf(300, 400, 500)),
    ]


def main():
    out = os.path.join(HERE, "corpus", "preview-decode")
    os.makedirs(out, exist_ok=True)
    seeds = [(c, open(os.path.join(d, n), "rb").read()) for c, d, n in SEEDS] + INLINE + hostile_seeds()
    for control, data in seeds:
        seed = bytes([control]) + data
        with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
