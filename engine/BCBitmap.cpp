/*
 * Keeps a bitmap either as memory chunks copied in, each led by its 4-byte length, or as device
 * ranges that are only recorded; only a memory bitmap answers bit queries. Add appends a chunk and
 * notes where it starts in the concatenation, ByteAt binary-searches those starts to find a byte,
 * and GetPos/SetPos check the kind before going through GetBufferPos/SetBufferPos.
 */
#include "BCBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

BCBitmap::BCBitmap(BBitmapType kind) : m_kind(kind) {}

BCBitmap::~BCBitmap()
{
    for (auto* node = m_chunks.Head(); node; node = node->next)
        std::free(node->value);
    for (auto* node = m_ranges.Head(); node; node = node->next)
        delete node->value;
}

bool BCBitmap::Add(uint8_t* bytes, uint32_t length)
{
    // Only a device-range bitmap refuses a memory chunk.
    if (m_kind == BBT_DeviceRanges)
        return false;
    // Four extra bytes hold the length header, which ByteAt skips.
    auto* chunk = static_cast<uint8_t*>(std::malloc(size_t(length) + 4));
    if (!chunk)
        return false;
    std::memcpy(chunk, &length, 4);
    // An empty chunk is still stored; its start equals the next chunk's start.
    if (length)
        std::memcpy(chunk + 4, bytes, length);
    m_chunks.Add(chunk);
    m_chunkStarts.push_back(m_totalBytes);
    m_totalBytes += length;
    return true;
}

bool BCBitmap::Add(IBDevice*, uint64_t offset, uint32_t length)
{
    // The device pointer is not kept, only the offset and length.
    if (m_kind == BBT_Memory)
        return false;
    m_ranges.Add(new Range{offset, length});
    return true;
}

uint8_t* BCBitmap::ByteAt(uint64_t p)
{
    if (p >= m_totalBytes)
        return nullptr;
    // The last chunk that starts at or before p; empty chunks share a start
    // with the chunk after them and are skipped by taking the last one.
    auto it = std::upper_bound(m_chunkStarts.begin(), m_chunkStarts.end(), p);
    // For starts {0, 100, 100, 250}, p = 100 gives upper_bound at index 3 and i = 2, past the
    // empty chunk 1; the bounds check above guarantees i is at least 0.
    size_t i = size_t(it - m_chunkStarts.begin()) - 1;
    return m_chunks.GetAt(unsigned(i)) + 4 + (p - m_chunkStarts[i]);
}

bool BCBitmap::GetPos(uint32_t bit, bool& value)
{
    if (m_kind != BBT_Memory)
        return false;
    return GetBufferPos(bit, value);
}

bool BCBitmap::SetPos(uint32_t bit, bool value)
{
    if (m_kind != BBT_Memory)
        return false;
    return SetBufferPos(bit, value);
}

bool BCBitmap::GetBufferPos(uint32_t bit, bool& value)
{
    // Bit 10 is bit 2 of byte 1.
    uint8_t* byte = ByteAt(bit / 8);
    if (!byte) {
        value = false;
        return false;
    }
    value = GetBit(*byte, int(bit % 8));
    return true;
}

bool BCBitmap::SetBufferPos(uint32_t bit, bool value)
{
    if (uint8_t* byte = ByteAt(bit / 8))
        SetBit(*byte, int(bit % 8), value);
    return true;
}

bool BCBitmap::GetBufferPosEx(uint32_t, bool&)
{
    return true;
}

bool BCBitmap::GetBit(uint8_t byte, int n)
{
    // Bits count from the least significant; n outside 0..7 reads as false.
    return n >= 0 && n < 8 && ((byte >> n) & 1);
}

bool BCBitmap::SetBit(uint8_t& byte, int n, bool value)
{
    if (n < 0 || n > 7)
        return false;
    if (value)
        byte = uint8_t(byte | (1u << n));
    else
        byte = uint8_t(byte & ~(1u << n));
    return true;
}
