#!/usr/bin/env python3
"""Writes the seeds of the scan-state block fuzzer into corpus/state-blocks/.

Each seed is a whole scan-state file: "TARKEL02", the metadata length (u32 LE),
the JSON, blocks of {C u32 LE, U u32 BE, zlib stream at level 6}, the body
length (u64 LE) and the SHA-256 of everything before it; or a "TARKEL01" file
with the body uncompressed before the digest. The harness sets the digest
right itself, so mutated seeds get past it.
"""
import hashlib
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "state-blocks")
MIB = 1 << 20


def block(body):
    payload = struct.pack(">I", len(body)) + zlib.compress(body, 6)
    return struct.pack("<I", len(payload)) + payload


def current(metadata, body, cut=MIB):
    blocks = b"".join(block(body[i:i + cut]) for i in range(0, len(body), cut))
    data = b"TARKEL02" + struct.pack("<I", len(metadata)) + metadata + blocks + struct.pack("<Q", len(body))
    return data + hashlib.sha256(data).digest()


def legacy(metadata, body):
    data = b"TARKEL01" + struct.pack("<I", len(metadata)) + metadata + body
    return data + hashlib.sha256(data).digest()


def main():
    os.makedirs(OUT, exist_ok=True)
    snapshot = b"TKLSNAP2" + bytes(range(64)) + b"SNAPEND1"
    pattern = bytes(range(251)) * 4200
    seeds = {
        "one_block": current(b'{"image":true,"categories":["\xe5\x9b\xbe\xe7\x89\x87"]}', snapshot),
        "full_and_one": current(b"{}", pattern[:MIB + 1]),
        "small_blocks": current(b"{}", snapshot * 4, cut=37),
        "legacy": legacy(b'{"image":false}', snapshot),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
