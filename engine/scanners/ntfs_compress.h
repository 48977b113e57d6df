#pragma once

// LZNT1, the chunked LZ77 format of NTFS compression units. A stream is a
// series of chunks, each with a little-endian u16 header (bits 0-11: chunk
// length including the header minus 3; bit 15: compressed) that expands to
// exactly 4096 bytes; a header of 0 ends the stream.

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    NTFS_LZNT1_CHUNK = 4096,
    // A chunk stored as it is: header plus 4096 bytes.
    NTFS_LZNT1_MAX_CHUNK = NTFS_LZNT1_CHUNK + 2,
};

// Expands `src` into `dest` chunk after chunk from its start. 0 when the input
// was decoded (also when it ends early or fills `dest`: bytes after the last
// chunk are left as they were), -1 when it is malformed or a chunk does not fit.
int ntfs_decompress(uint8_t* dest, uint32_t destSize, const uint8_t* src, uint32_t srcSize);

// Allocation wrappers of the compressor: null on failure, never a throw.
void* ntfs_malloc(size_t size);
void* ntfs_calloc(size_t size);

// Longest earlier match for the bytes at `pos` of `block` (at most `length`
// bytes): its length (0 or at least 3) and, through `displacement`, how far
// back it starts. `maxLength` and `maxDisplacement` are the limits of a token
// at this position.
uint32_t ntfs_best_match(const uint8_t* block, uint32_t length, uint32_t pos, uint32_t maxLength,
                         uint32_t maxDisplacement, uint32_t& displacement);

// Compresses up to 4096 bytes into one chunk at `out`, which holds at least
// NTFS_LZNT1_MAX_CHUNK bytes. Returns the chunk's size with its header: a
// compressed chunk when that is smaller, else the bytes stored as they are
// (a short block padded with zeros to 4096). 0 for a bad argument.
uint32_t ntfs_compress_block(const uint8_t* in, uint32_t inSize, uint8_t* out);
