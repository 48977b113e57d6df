#!/usr/bin/env python3
"""Writes the seed corpus of token_blob_fuzzer: protected refresh tokens as the
key-file protector makes them (version 1, 12-byte nonce, AES-256-GCM
ciphertext and 16-byte tag, "Tarkel refresh token" as associated data) under
the harness's fixed key, and a few damaged ones. Needs python3-cryptography."""
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEY = b"orlenvue token blob fuzzing key!"
AAD = b"Tarkel refresh token"


def blob(token: bytes, nonce: bytes) -> bytes:
    return b"\x01" + nonce + AESGCM(KEY).encrypt(nonce, token, AAD)


def main(folder: str) -> None:
    os.makedirs(folder, exist_ok=True)
    good = blob("rt-令牌-ß".encode(), bytes(range(12)))
    seeds = {
        "ascii": blob(b"refresh-token-0123456789", b"\x07" * 12),
        "non-ascii": good,
        "empty-token": blob(b"", b"\x01" * 12),
        "long": blob(b"x" * 2048, b"\x02" * 12),
        "flipped": good[:20] + bytes([good[20] ^ 1]) + good[21:],
        "version-2": b"\x02" + good[1:],
        "truncated": good[:28],
        "other-aad": b"\x01" + b"\x03" * 12 + AESGCM(KEY).encrypt(b"\x03" * 12, b"token", b"other"),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "token-blob"))
