#pragma once

// One fuzz input for the LZNT1 decoder: the first byte picks the destination
// size (whole chunks, or a few bytes short of them), the rest is the stream.
// The first bytes of the input are also compressed and must decode back
// unchanged (few of them: the compressor's match search is quadratic).

#include "engine/scanners/ntfs_compress.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

inline void Lznt1OneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const uint32_t chunks = data[0] & 0x0F;
    const uint32_t shortBy = (data[0] & 0x10) ? 100 : 0;
    uint32_t destSize = chunks * NTFS_LZNT1_CHUNK;
    destSize = destSize > shortBy ? destSize - shortBy : destSize;
    std::vector<uint8_t> dest(destSize);
    const uint8_t* src = data + 1;
    const uint32_t srcSize = uint32_t(size - 1);
    // Exact-size copy: reads past the stream's end show up under the sanitizer.
    std::vector<uint8_t> stream(src, src + srcSize);
    const int result = ntfs_decompress(dest.data(), destSize, stream.data(), srcSize);
    if (result != 0 && result != -1)
        std::abort();

    const uint32_t plainSize = srcSize < 512 ? srcSize : 512;
    if (plainSize == 0)
        return;
    std::vector<uint8_t> packed(NTFS_LZNT1_MAX_CHUNK);
    const uint32_t packedSize = ntfs_compress_block(src, plainSize, packed.data());
    std::vector<uint8_t> plain(NTFS_LZNT1_CHUNK);
    packed.resize(packedSize);
    if (packedSize == 0 || ntfs_decompress(plain.data(), NTFS_LZNT1_CHUNK, packed.data(), packedSize) != 0 ||
        std::memcmp(plain.data(), src, plainSize) != 0)
        std::abort();
}

} // namespace fuzz
