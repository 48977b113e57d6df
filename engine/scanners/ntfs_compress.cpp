#include "ntfs_compress.h"

#include "engine/BCSmallFunction.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t ChunkLengthMask = 0x0FFF;
constexpr uint32_t ChunkCompressed = 0x8000;

// How a back-reference token splits into displacement and length bits at
// `pos`, the number of bytes of the chunk already produced (at least 1): the
// displacement field grows by one bit each time pos - 1 doubles from 16 on.
uint32_t LengthBits(uint32_t pos)
{
    uint32_t k = 0;
    for (uint32_t p = pos - 1; p >= 16; p >>= 1)
        ++k;
    return 12 - k;
}

// One compressed chunk from src[s + 2] up to src[end] into dest[d], which has
// room for a whole chunk. Output short of 4096 bytes is zero-filled.
bool DecodeChunk(uint8_t* dest, const uint8_t* src, uint32_t s, uint32_t end)
{
    uint32_t out = 0;
    s += 2;
    while (s < end && out < NTFS_LZNT1_CHUNK) {
        const uint8_t flags = src[s++];
        for (int bit = 0; bit < 8 && s < end && out < NTFS_LZNT1_CHUNK; ++bit) {
            if (!(flags & (1u << bit))) {
                dest[out++] = src[s++];
                continue;
            }
            // A token cut by the chunk's end, one that precedes any output or
            // reaches before the chunk, or runs past its 4096 bytes is damage.
            if (end - s < 2 || out == 0)
                return false;
            const uint32_t token = BGetLE16(src + s);
            s += 2;
            const uint32_t lengthBits = LengthBits(out);
            const uint32_t displacement = (token >> lengthBits) + 1;
            const uint32_t length = (token & ((1u << lengthBits) - 1)) + 3;
            if (displacement > out || length > NTFS_LZNT1_CHUNK - out)
                return false;
            // Byte by byte: an overlapping reference repeats a run.
            for (uint32_t i = 0; i < length; ++i, ++out)
                dest[out] = dest[out - displacement];
        }
    }
    std::memset(dest + out, 0, NTFS_LZNT1_CHUNK - out);
    return true;
}

} // namespace

int ntfs_decompress(uint8_t* dest, uint32_t destSize, const uint8_t* src, uint32_t srcSize)
{
    if ((!dest && destSize) || (!src && srcSize))
        return -1;
    uint32_t s = 0, d = 0;
    while (s < srcSize && d < destSize) {
        if (srcSize - s < 2)
            return src[s] == 0 ? 0 : -1;
        const uint32_t header = BGetLE16(src + s);
        if (header == 0)
            return 0;
        if (destSize - d < NTFS_LZNT1_CHUNK)
            return -1;
        // Every byte the chunk claims must lie in the source. A short last
        // chunk that ends exactly at the source's end is valid.
        const uint32_t chunkSize = (header & ChunkLengthMask) + 3;
        if (chunkSize > srcSize - s)
            return -1;
        const uint32_t end = s + chunkSize;
        if (!(header & ChunkCompressed)) {
            if ((header & ChunkLengthMask) != ChunkLengthMask)
                return -1;
            std::memcpy(dest + d, src + s + 2, NTFS_LZNT1_CHUNK);
        } else if (!DecodeChunk(dest + d, src, s, end)) {
            return -1;
        }
        s = end;
        d += NTFS_LZNT1_CHUNK;
    }
    return 0;
}

void* ntfs_malloc(size_t size)
{
    return std::malloc(size ? size : 1);
}

void* ntfs_calloc(size_t size)
{
    return std::calloc(size ? size : 1, 1);
}

uint32_t ntfs_best_match(const uint8_t* block, uint32_t length, uint32_t pos, uint32_t maxLength,
                         uint32_t maxDisplacement, uint32_t& displacement)
{
    displacement = 0;
    if (!block || pos == 0 || pos >= length)
        return 0;
    if (maxLength > length - pos)
        maxLength = length - pos;
    if (maxLength < 3)
        return 0;
    const uint32_t farthest = maxDisplacement < pos ? maxDisplacement : pos;
    uint32_t best = 0;
    for (uint32_t back = 1; back <= farthest; ++back) {
        const uint8_t* from = block + pos - back;
        uint32_t n = 0;
        while (n < maxLength && from[n] == block[pos + n])
            ++n;
        if (n > best) {
            best = n;
            displacement = back;
            if (n == maxLength)
                break;
        }
    }
    if (best < 3) {
        displacement = 0;
        return 0;
    }
    return best;
}

uint32_t ntfs_compress_block(const uint8_t* in, uint32_t inSize, uint8_t* out)
{
    if (!in || !out || inSize == 0 || inSize > NTFS_LZNT1_CHUNK)
        return 0;
    uint32_t o = 2, pos = 0;
    bool fits = true;
    while (pos < inSize && fits) {
        // A group needs its flag byte and at most eight two-byte tokens.
        if (o + 17 > NTFS_LZNT1_MAX_CHUNK) {
            fits = false;
            break;
        }
        const uint32_t flagAt = o++;
        uint8_t flags = 0;
        for (int bit = 0; bit < 8 && pos < inSize; ++bit) {
            uint32_t displacement = 0, length = 0;
            if (pos > 0) {
                const uint32_t lengthBits = LengthBits(pos);
                length = ntfs_best_match(in, inSize, pos, (1u << lengthBits) + 2, 1u << (16 - lengthBits),
                                         displacement);
                if (length) {
                    const uint32_t token = ((displacement - 1) << lengthBits) | (length - 3);
                    out[o++] = uint8_t(token);
                    out[o++] = uint8_t(token >> 8);
                    flags |= uint8_t(1u << bit);
                    pos += length;
                    continue;
                }
            }
            out[o++] = in[pos++];
        }
        out[flagAt] = flags;
    }
    if (fits && o < NTFS_LZNT1_MAX_CHUNK) {
        const uint32_t header = ChunkCompressed | (0x3000) | (o - 3);
        out[0] = uint8_t(header);
        out[1] = uint8_t(header >> 8);
        return o;
    }
    // Not worth compressing: the chunk carries the bytes as they are.
    out[0] = uint8_t(ChunkLengthMask);
    out[1] = uint8_t((ChunkLengthMask >> 8) | 0x30);
    std::memcpy(out + 2, in, inSize);
    std::memset(out + 2 + inSize, 0, NTFS_LZNT1_CHUNK - inSize);
    return NTFS_LZNT1_MAX_CHUNK;
}
